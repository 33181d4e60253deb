// Choosing the data file a gauge or an observation station reads: a file of the model
// folder, or one of the project's stored data files, which is attached to the model first.
import { Autocomplete } from '@mantine/core';
import { useMemo } from 'react';

import { errorMessage } from '../../../api/client';
import { useAttachToModel, useDataCatalog } from '../../../api/dataQueries';
import { useNotify } from '../../../app/contexts/notify';
import { isDataRow } from '../../data/dataFile';
import { useModelFilesWorkspace, fileNameOf } from '../ModelFilesWorkspace';

interface DataFilePickerProps {
  projectId: string;
  /** The file being edited, never offered. */
  filename: string;
  role: 'forcing' | 'observation';
  value: string;
  onChange(name: string): void;
  label: string;
  placeholder: string;
  description?: string;
  disabled?: boolean;
}

const isSeriesFile = (name: string) => /\.(rvt|tb0)$/i.test(name);

export function DataFilePicker({ projectId, filename, role, value, onChange, ...input }: DataFilePickerProps) {
  const { files } = useModelFilesWorkspace();
  const catalog = useDataCatalog(projectId);
  const attach = useAttachToModel(projectId);
  const notify = useNotify();

  const modelNames = useMemo(() => files.map(fileNameOf).filter((n) => isSeriesFile(n) && n !== filename).sort(), [files, filename]);
  const stored = useMemo(
    () => new Set((catalog.data ?? []).filter((e) => isDataRow(e) && !e.in_model_dir && !modelNames.includes(e.name)).map((e) => e.name)),
    [catalog.data, modelNames],
  );
  const data = [
    { group: 'Model folder', items: modelNames },
    { group: 'Stored data files (attached when chosen)', items: [...stored].sort() },
  ].filter((g) => g.items.length > 0);

  const choose = (name: string) => {
    if (!stored.has(name)) return;
    attach.mutate(
      { source_file: name, role },
      {
        onSuccess: (answer) => {
          notify.success('Dataset attached to model', answer.message);
          onChange(answer.target_filename);
        },
        onError: (error) => notify.error('Could not attach dataset', errorMessage(error)),
      },
    );
  };

  return (
    <Autocomplete
      size="xs"
      {...input}
      data={data}
      value={value}
      disabled={input.disabled || attach.isPending}
      onChange={(v) => !stored.has(v) && onChange(v)}
      onOptionSubmit={choose}
    />
  );
}
