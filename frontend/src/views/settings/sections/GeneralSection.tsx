import { Button } from '@mantine/core';
import { IconDownload, IconUpload } from '@tabler/icons-react';

import { MODEL_TYPES } from '../../../lib/preferences';
import { ResetButton, SectionHeader, SelectRow, SettingsPanel } from '../controls';
import type { SectionEditor } from '../workingCopy';

interface Props {
  editor: SectionEditor;
  onExport(): void;
  onImport(): void;
}

export function GeneralSection({ editor, onExport, onImport }: Props) {
  const value = typeof editor.get('default_model_type') === 'string' ? (editor.get('default_model_type') as string) : 'custom';
  return (
    <>
      <SectionHeader
        title="Application"
        description="Settings file and defaults for new projects"
        actions={
          <>
            <Button size="xs" variant="default" leftSection={<IconDownload size={14} />} onClick={onExport}>
              Export
            </Button>
            <Button size="xs" variant="default" leftSection={<IconUpload size={14} />} onClick={onImport}>
              Import
            </Button>
            <ResetButton onClick={editor.reset} />
          </>
        }
      />
      <SettingsPanel>
        <SelectRow
          label="Default model type"
          description="Pre-selected when you create a project."
          value={value}
          data={MODEL_TYPES.map((t) => ({ value: t.value, label: t.label }))}
          onChange={(next) => editor.set('default_model_type', next)}
        />
      </SettingsPanel>
    </>
  );
}
