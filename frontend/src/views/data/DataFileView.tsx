// The page of one stored data file: its catalogue entry, its first rows, and attaching it
// to the model as forcing or observations.
import { Button, Group, Loader, Modal, Paper, Radio, ScrollArea, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { useState } from 'react';
import { useNavigate, useParams } from 'react-router';

import { errorMessage } from '../../api/client';
import type { AttachAnswer } from '../../api/data';
import { useAttachToModel, useDataCatalog, useDataPreview } from '../../api/dataQueries';
import { useProject } from '../../api/queries';
import type { DataCatalogEntry } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { mainRvtName } from '../model-config/mainFiles';
import { cellText, editorRole, formatSize, typeLabel, usedByLabel } from './dataFile';

const PREVIEW_ROWS = 25;

export function DataFileView() {
  const { projectId = '', name = '' } = useParams();
  return <DataFilePage key={`${projectId}/${name}`} projectId={projectId} name={name} />;
}

function DataFilePage({ projectId, name }: { projectId: string; name: string }) {
  const catalog = useDataCatalog(projectId);
  const entry = catalog.data?.find((e) => e.name === name);
  const project = useProject(projectId);
  const mainRvt = mainRvtName(project.data?.primary_rvi as string | null | undefined);
  const [attaching, setAttaching] = useState(false);

  return (
    <Stack gap="lg" p="lg" data-testid="data-file-view">
      <Group justify="space-between" align="flex-start">
        <div>
          <Title order={2} size="h3">{name}</Title>
          <Text size="sm" c="dimmed">A stored data file of this project.</Text>
        </div>
        <Button onClick={() => setAttaching(true)}>Attach to model</Button>
      </Group>
      <FileSection entry={entry} />
      <FirstRows projectId={projectId} name={name} />
      <AttachDialog
        key={entry?.attach_role ?? 'forcing'}
        opened={attaching}
        onClose={() => setAttaching(false)}
        projectId={projectId}
        name={name}
        mainRvt={mainRvt}
        presetRole={entry?.attach_role === 'observation' ? 'observation' : 'forcing'}
      />
    </Stack>
  );
}

function FileSection({ entry }: { entry: DataCatalogEntry | undefined }) {
  const rows: [string, string][] = [
    ['Type', typeLabel(entry)],
    ['Used by the model as', usedByLabel(entry)],
    ['Size', formatSize(entry?.size)],
    ['Location', entry?.location || '—'],
  ];
  return (
    <Paper withBorder p="md">
      <Title order={3} size="h5" mb="sm">File</Title>
      <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="sm">
        {rows.map(([label, value]) => (
          <div key={label}>
            <Text size="xs" c="dimmed">{label}</Text>
            <Text size="sm" style={{ overflowWrap: 'anywhere' }}>{value}</Text>
          </div>
        ))}
      </SimpleGrid>
    </Paper>
  );
}

function FirstRows({ projectId, name }: { projectId: string; name: string }) {
  const preview = useDataPreview(projectId, name, PREVIEW_ROWS);
  const rows = Array.isArray(preview.data) ? (preview.data as Record<string, unknown>[]) : [];
  const columns = rows.length > 0 ? Object.keys(rows[0]!) : [];
  return (
    <Paper withBorder p="md">
      <Title order={3} size="h5">First rows</Title>
      <Text size="sm" c="dimmed" mb="sm">A preview of the file as Tolvane reads it.</Text>
      {preview.isLoading ? (
        <Group gap="xs"><Loader size="xs" /><Text size="sm">Reading file…</Text></Group>
      ) : preview.isError ? (
        <div role="alert">
          <Text size="sm" fw={600} c="red">Could not preview this file</Text>
          <Text size="sm">{errorMessage(preview.error)}</Text>
        </div>
      ) : rows.length === 0 ? (
        <Text size="sm" c="dimmed">No rows to show.</Text>
      ) : (
        <ScrollArea type="auto">
          <Table striped withTableBorder fz="xs" data-testid="data-preview-table">
            <Table.Thead>
              <Table.Tr>{columns.map((c) => <Table.Th key={c}>{c}</Table.Th>)}</Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((row, i) => (
                <Table.Tr key={i}>{columns.map((c) => <Table.Td key={c}>{cellText(row[c])}</Table.Td>)}</Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </ScrollArea>
      )}
    </Paper>
  );
}

interface AttachDialogProps {
  opened: boolean;
  onClose(): void;
  projectId: string;
  name: string;
  mainRvt: string;
  presetRole: 'forcing' | 'observation';
}

function AttachDialog({ opened, onClose, projectId, name, mainRvt, presetRole }: AttachDialogProps) {
  const [role, setRole] = useState<'forcing' | 'observation'>(presetRole);
  const attach = useAttachToModel(projectId);
  const notify = useNotify();
  const navigate = useNavigate();

  const done = (answer: AttachAnswer) => {
    notify.success('Dataset attached to model', answer.message);
    onClose();
    const query = new URLSearchParams({ rvtAttach: answer.target_filename, rvtRole: editorRole(answer.rvt_role) });
    navigate(`/project/${projectId}/file/${encodeURIComponent(mainRvt)}?${query.toString()}`);
  };
  const submit = () =>
    attach.mutate({ source_file: name, role }, { onSuccess: done, onError: (error) => notify.error('Could not attach dataset', errorMessage(error)) });

  return (
    <Modal opened={opened} onClose={onClose} title="Attach dataset to model" centered>
      <Stack gap="md">
        <Text size="sm">
          Copy or convert <b>{name}</b> into the Raven model input folder, then open <b>{mainRvt}</b> to wire it to a gauge or observation station.
        </Text>
        <Radio.Group label="Use as" value={role} onChange={(v) => setRole(v as 'forcing' | 'observation')}>
          <Stack gap="xs" mt={4}>
            <Radio value="forcing" label="Meteorological forcing (gauge)" />
            <Radio value="observation" label="Observed streamflow / reservoir (observation station)" />
          </Stack>
        </Radio.Group>
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>Cancel</Button>
          <Button loading={attach.isPending} onClick={submit}>Attach and configure RVT</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
