// The preview of one output file: its first lines (numbered when the file is not too long)
// and, for delimited files, a table of the first rows.
import { Alert, Button, Group, Modal, ScrollArea, SegmentedControl, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';

import { errorMessage } from '../../api/client';
import { queryKeys } from '../../api/queries';
import { resultsApi } from '../../api/results';
import { isDelimited, tablePreview, textPreview } from './filePreview';
import { Loading } from './parts';
import { previewSize } from './texts';
import { useFileDownload } from './useFileDownload';

function SourcePreview({ content }: { content: string }) {
  const preview = useMemo(() => textPreview(content), [content]);
  return (
    <>
      <div className="file-preview" data-testid="file-preview-text">
        {preview.numbered && (
          <pre className="file-preview-gutter" aria-hidden>
            {preview.lines.map((_, i) => i + 1).join('\n')}
          </pre>
        )}
        <pre className="file-preview-text">{preview.lines.join('\n')}</pre>
      </div>
      {preview.truncated && (
        <Text size="xs" c="dimmed" mt="xs" data-testid="file-preview-truncated">
          … Preview truncated. Download the file for the full contents.
        </Text>
      )}
    </>
  );
}

function TablePreviewView({ content, filename }: { content: string; filename: string }) {
  const table = useMemo(() => tablePreview(content, filename), [content, filename]);
  if (table.rows.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        No tabular rows found in this file.
      </Text>
    );
  }
  return (
    <>
      <Text size="xs" c="dimmed" mb="xs" data-testid="file-preview-table-note">
        {`Showing first ${table.rows.length} of ${table.total} rows. Download the file to inspect everything.`}
      </Text>
      <Table.ScrollContainer minWidth={400}>
        <Table striped withTableBorder fz="xs" data-testid="file-preview-table">
          <Table.Thead>
            <Table.Tr>
              {table.headers.map((h, i) => (
                <Table.Th key={i}>{h}</Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {table.rows.map((row, i) => (
              <Table.Tr key={i}>
                {table.headers.map((_, j) => (
                  <Table.Td key={j}>{row[j] ?? ''}</Table.Td>
                ))}
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
    </>
  );
}

export function FilePreviewDialog({ projectId, filename, onClose }: { projectId: string; filename: string | null; onClose(): void }) {
  const file = useQuery({
    queryKey: queryKeys.outputFile(projectId, filename),
    queryFn: () => resultsApi.getOutputFile(projectId, filename!),
    enabled: filename !== null,
    retry: false,
    staleTime: 0,
  });
  const [mode, setMode] = useState<'source' | 'table'>('source');
  const { busy, download } = useFileDownload(projectId);
  const content = file.data?.content ?? '';
  const lines = useMemo(() => textPreview(content).total, [content]);
  const delimited = filename !== null && isDelimited(filename);
  const facts = file.data ? [`${lines} lines`, previewSize(file.data.size), `${content.length} characters`].join(' · ') : '';

  return (
    <Modal opened={filename !== null} onClose={onClose} size="xl" title={<Text fw={600}>{filename || 'Result file'}</Text>} data-testid="file-preview">
      {facts && (
        <Text size="xs" c="dimmed" mb="sm" data-testid="file-preview-facts">
          {facts}
        </Text>
      )}
      {file.isPending && filename !== null ? (
        <Loading text="Loading file…" />
      ) : file.isError ? (
        <Alert color="red" variant="light">
          {errorMessage(file.error)}
        </Alert>
      ) : content === '' ? (
        <Text size="sm" c="dimmed">
          (Empty file)
        </Text>
      ) : (
        <>
          {delimited && (
            <SegmentedControl
              size="xs"
              mb="sm"
              value={mode}
              onChange={(v) => setMode(v as 'source' | 'table')}
              data={[
                { value: 'source', label: 'Source' },
                { value: 'table', label: 'Table' },
              ]}
            />
          )}
          <ScrollArea.Autosize mah="60vh" type="auto">
            {delimited && mode === 'table' ? <TablePreviewView content={content} filename={filename!} /> : <SourcePreview content={content} />}
          </ScrollArea.Autosize>
        </>
      )}
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>
          Close
        </Button>
        <Button onClick={() => filename && void download(filename)} loading={busy === filename} disabled={filename === null}>
          Download
        </Button>
      </Group>
    </Modal>
  );
}
