// The Output files view: every file of the latest run with its size and time, to preview or
// to save under its own name.
import { ActionIcon, Button, Group, Stack, Table, Text, Tooltip } from '@mantine/core';
import { IconDownload, IconEye } from '@tabler/icons-react';

import { localDateTime } from '../../lib/relativeTime';
import { Card, EmptyState, LoadError, Loading } from './parts';
import { useOutputFiles } from './queries';
import { useResultsPage } from './ResultsContext';
import { fileSizeKb } from './texts';
import { useFileDownload } from './useFileDownload';

export function FilesView() {
  const { projectId, openFile, runPath, chart } = useResultsPage();
  const files = useOutputFiles(projectId);
  const { busy, download } = useFileDownload(projectId);
  if (files.isPending) return <Loading text="Loading output files…" />;
  if (files.isError)
    return (
      <Stack p="md">
        <LoadError what="output files" error={files.error} />
      </Stack>
    );
  const list = Array.isArray(files.data) ? files.data : [];
  return (
    <Stack p="md" gap="md" id="results-output">
      {list.length === 0 ? (
        <EmptyState title="No output files available" text="Run the model to generate result files." links={[{ label: 'Go to Run', to: runPath }]} />
      ) : (
        <Card title="Output files" description={`${list.length} files from the latest run.`} testId="output-files">
          <Table striped highlightOnHover fz="sm">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Name</Table.Th>
                <Table.Th>Size</Table.Th>
                <Table.Th>Modified</Table.Th>
                <Table.Th />
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {list.map((file) => (
                <Table.Tr key={file.filename} data-testid={`output-file-${file.filename}`}>
                  <Table.Td ff="monospace">{file.filename}</Table.Td>
                  <Table.Td>{fileSizeKb(file.size)}</Table.Td>
                  <Table.Td>
                    <Text size="sm" c="dimmed">
                      {localDateTime(file.modified, chart.formats) || '—'}
                    </Text>
                  </Table.Td>
                  <Table.Td>
                    <Group gap={4} justify="flex-end" wrap="nowrap">
                      <Button size="compact-xs" variant="light" leftSection={<IconEye size={12} />} onClick={() => openFile(file.filename)}>
                        View
                      </Button>
                      <Tooltip label={`Download ${file.filename}`}>
                        <ActionIcon size="sm" variant="subtle" aria-label={`Download ${file.filename}`} loading={busy === file.filename} onClick={() => void download(file.filename)}>
                          <IconDownload size={14} />
                        </ActionIcon>
                      </Tooltip>
                    </Group>
                  </Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Card>
      )}
    </Stack>
  );
}
