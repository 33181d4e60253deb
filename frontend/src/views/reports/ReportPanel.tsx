// The Reports view of the Results page: a report of the project made from a type, its
// sections, a title and a format, previewed as an outline before it is written, and the
// project's report files with download and delete beside the form. When the model files
// changed after the last run, it says so, as the Run page does, and offers to run first.
import './reports.css';

import { Alert, Button, Checkbox, Group, Paper, SegmentedControl, Select, SimpleGrid, Stack, Text, TextInput, Title } from '@mantine/core';
import { useDebouncedValue } from '@mantine/hooks';
import { IconDownload, IconTrash } from '@tabler/icons-react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { reportKeys, useReportFiles, useReportPreview, useReportTemplates } from '../../api/reportQueries';
import { reportingApi } from '../../api/reporting';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { focusWhenRemoved, returnFocus } from '../../app/focusReturn';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime } from '../../lib/relativeTime';
import { isRecord, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { StaleRunAlert } from '../run/StaleRunAlert';
import { ReportPreview } from './ReportPreview';
import { documentOf, REPORT_FORMATS, type ReportFormat, reportFilesOf, sectionRecordsOf, sectionsToSend, sizeText, templatesOf } from './reports';

interface ReportChoice {
  type: string;
  format: ReportFormat;
}

const DEFAULT_CHOICE: ReportChoice = { type: 'technical', format: 'pdf' };

const acceptChoice = (value: unknown): ReportChoice | undefined =>
  isRecord(value) && typeof value.type === 'string' && REPORT_FORMATS.some((f) => f.value === value.format) ? { type: value.type, format: value.format as ReportFormat } : undefined;

export function ReportPanel({ projectId }: { projectId: string }) {
  const client = useQueryClient();
  const notify = useNotify();
  const templates = useReportTemplates();
  const [choice, setChoiceState] = useState(() => readJson(STORAGE_KEYS.reportChoice(projectId), acceptChoice, DEFAULT_CHOICE));
  const setChoice = (change: Partial<ReportChoice>) => {
    const next = { ...choice, ...change };
    setChoiceState(next);
    writeJson(STORAGE_KEYS.reportChoice(projectId), next);
  };
  const [title, setTitle] = useState('');
  const [shownTitle] = useDebouncedValue(title.trim(), 400);
  // Null until the user ticks a box: the type's own sections.
  const [chosen, setChosen] = useState<string[] | null>(null);

  const types = useMemo(() => templatesOf(templates.data), [templates.data]);
  const template = types.find((t) => t.key === choice.type) ?? types[0];
  const type = template?.key ?? choice.type;
  const preview = useReportPreview({ project_id: projectId, report_type: type, ...(chosen ? { sections: chosen } : {}), ...(shownTitle ? { title: shownTitle } : {}) }, templates.isSuccess);
  const records = useMemo(() => sectionRecordsOf(preview.data), [preview.data]);
  const document = useMemo(() => documentOf(preview.data), [preview.data]);
  const toSend = sectionsToSend(chosen, template, records);

  const generateButton = useRef<HTMLButtonElement>(null);
  const [fresh, setFresh] = useState<string | null>(null);
  const generate = useMutation({
    mutationFn: () => reportingApi.generate({ project_id: projectId, format: choice.format, report_type: type, sections: toSend, ...(title.trim() ? { title: title.trim() } : {}) }),
    onSuccess: (answer) => {
      const name = isRecord(answer) && typeof answer.filename === 'string' ? answer.filename : 'The report';
      const size = isRecord(answer) && typeof answer.size === 'number' ? ` (${sizeText(answer.size)})` : '';
      notify.success('Report generated', `${name}${size}`);
      if (isRecord(answer) && typeof answer.filename === 'string') setFresh(answer.filename);
      void client.invalidateQueries({ queryKey: reportKeys.list(projectId) });
    },
    onError: (error) => notify.error('Could not generate the report', errorMessage(error)),
    // The button is disabled while the report is made, which drops the focus to the body.
    onSettled: () => returnFocus(generateButton.current),
  });

  const checked = chosen ?? template?.sections ?? [];

  return (
    <Stack gap="md" p="md" className="report-panel" data-testid="report-panel">
      <StaleRunAlert projectId={projectId} of="report" />
      {/* Side by side only where the page itself is wide enough for the preview's tables;
          each column as wide as its track, not as its widest table. */}
      <SimpleGrid type="container" cols={{ base: 1, '1100px': 2 }} spacing="md" className="report-columns">
        <Stack gap="md">
          <Paper withBorder p="md" radius="md" component="section" aria-label="New report">
            <Title order={3} size="h5" mb="sm">
              New report
            </Title>
            <Stack gap="sm">
              {templates.error ? <Alert color="red" title="Could not read the report types">{errorMessage(templates.error)}</Alert> : null}
              <Select
                label="Report type"
                data={types.map((t) => ({ value: t.key, label: t.name }))}
                value={template ? type : null}
                onChange={(next) => {
                  if (!next) return;
                  setChoice({ type: next });
                  setChosen(null);
                }}
                allowDeselect={false}
                disabled={types.length === 0}
                placeholder={templates.isPending ? 'Loading…' : undefined}
              />
              <TextInput label="Title" placeholder={template?.name ?? 'Technical report'} description="Left empty, the report is titled by the model's name and its type." value={title} onChange={(e) => setTitle(e.currentTarget.value)} />
              <Checkbox.Group label="Sections" description="A section without content for this project keeps its heading in the report, with the reason." value={checked} onChange={setChosen}>
                <Stack gap={6} mt={6} data-testid="report-sections">
                  {records.length === 0 && (
                    <Text size="sm" c="dimmed">
                      {preview.error ? 'The sections are not known: the preview failed.' : 'Finding which sections have content…'}
                    </Text>
                  )}
                  {records.map((r) => (
                    <Checkbox
                      key={r.id}
                      value={r.id}
                      label={r.label}
                      description={r.available ? r.description : `No content: ${r.reason ?? 'nothing for this project yet.'}`}
                      data-testid={`report-section-${r.id}`}
                    />
                  ))}
                </Stack>
              </Checkbox.Group>
              <div>
                <Text size="sm" fw={500} id="report-format-label" mb={4}>
                  Format
                </Text>
                <SegmentedControl aria-labelledby="report-format-label" data={REPORT_FORMATS.map((f) => ({ ...f }))} value={choice.format} onChange={(v) => setChoice({ format: v as ReportFormat })} fullWidth />
              </div>
              <Group justify="flex-end" gap="sm">
                {toSend.length === 0 && records.length > 0 && (
                  <Text size="xs" c="dimmed">
                    Choose at least one section.
                  </Text>
                )}
                <Button ref={generateButton} onClick={() => generate.mutate()} loading={generate.isPending} disabled={toSend.length === 0 || !template}>
                  Generate
                </Button>
              </Group>
            </Stack>
          </Paper>
          <ReportFiles projectId={projectId} fresh={fresh} />
        </Stack>
        <Paper withBorder p="md" radius="md" component="section" aria-label="Preview" data-testid="report-preview">
          <Group justify="space-between" mb="sm">
            <Title order={3} size="h5">
              Preview
            </Title>
            {preview.isFetching && (
              <Text size="xs" c="dimmed">
                Updating…
              </Text>
            )}
          </Group>
          {preview.error ? <Alert color="red" title="Could not preview the report">{errorMessage(preview.error)}</Alert> : null}
          {document ? (
            <ReportPreview document={document} />
          ) : (
            !preview.error && (
              <Text size="sm" c="dimmed">
                Assembling the preview…
              </Text>
            )
          )}
        </Paper>
      </SimpleGrid>
    </Stack>
  );
}

function ReportFiles({ projectId, fresh }: { projectId: string; fresh: string | null }) {
  const client = useQueryClient();
  const notify = useNotify();
  const confirm = useConfirm();
  const formats = useDateFormats();
  const files = useReportFiles(projectId);
  const reports = reportFilesOf(files.data);
  const section = useRef<HTMLElement>(null);
  const freshListed = fresh !== null && reports.some((r) => r.filename === fresh);
  useEffect(() => {
    if (!freshListed) return;
    section.current?.querySelector(`[data-filename="${CSS.escape(fresh!)}"]`)?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [fresh, freshListed]);
  const refresh = () => void client.invalidateQueries({ queryKey: reportKeys.list(projectId) });
  const download = useMutation({
    mutationFn: (filename: string) => reportingApi.download(filename),
    onError: (error) => notify.error('Could not download the report', errorMessage(error)),
  });
  const remove = useMutation({
    mutationFn: (filename: string) => reportingApi.delete(filename),
    onSuccess: (_, filename) => {
      notify.success('Report deleted', filename);
      refresh();
    },
    onError: (error) => {
      notify.error('Could not delete the report', errorMessage(error));
      refresh();
    },
  });
  const askDelete = async (filename: string) => {
    // Once the row is gone, the focus goes to the next report's delete, else to the list.
    const rows = reports.map((r) => r.filename);
    const next = rows[rows.indexOf(filename) + 1] ?? rows[rows.indexOf(filename) - 1];
    const focusAfter = () =>
      (next ? section.current?.querySelector<HTMLElement>(`[data-filename="${CSS.escape(next)}"] button[aria-label^="Delete "]`) : null) ?? section.current;
    const opener = document.activeElement;
    const sure = await confirm({ title: `Delete ${filename}?`, description: 'The file is removed from the project’s reports folder.', confirmLabel: 'Delete', destructive: true });
    if (!sure) return;
    focusWhenRemoved(opener, focusAfter);
    remove.mutate(filename);
  };
  return (
    <Paper ref={section} withBorder p="md" radius="md" component="section" aria-label="Reports of this project" data-testid="report-files" tabIndex={-1}>
      <Title order={3} size="h5" mb="sm">
        Reports of this project
      </Title>
      {files.error ? (
        <Alert color="red" title="Could not list the reports">
          {errorMessage(files.error)}
        </Alert>
      ) : reports.length === 0 ? (
        <Text size="sm" c="dimmed" data-testid="no-reports">
          {files.isPending ? 'Loading…' : 'No reports yet.'}
        </Text>
      ) : (
        // A list whose rows wrap, not a table that scrolls sideways: in a narrow column the
        // buttons move under the name instead of out of sight, and tabbing to them keeps it in view.
        <div role="list" aria-label="Report files" className="report-files">
          {reports.map((r) => (
            <div
              role="listitem"
              key={r.filename}
              data-testid="report-file"
              data-filename={r.filename}
              data-fresh={r.filename === fresh || undefined}
              className={r.filename === fresh ? 'report-file report-file-fresh' : 'report-file'}
            >
              <div className="report-file-name">
                <Text size="sm" ff="monospace" style={{ wordBreak: 'break-all' }}>
                  {r.filename}
                </Text>
                <Text size="xs" c="dimmed">
                  {[r.format, sizeText(r.size), localDateTime(r.modified, formats) ? `made ${localDateTime(r.modified, formats)}` : ''].filter(Boolean).join(' · ')}
                </Text>
              </div>
              <Group gap={6} wrap="nowrap" className="report-file-actions">
                <Button size="xs" variant="default" leftSection={<IconDownload size={14} />} onClick={() => download.mutate(r.filename)} aria-label={`Download ${r.filename}`}>
                  Download
                </Button>
                <Button size="xs" variant="subtle" color="red" leftSection={<IconTrash size={14} />} onClick={() => void askDelete(r.filename)} aria-label={`Delete ${r.filename}`}>
                  Delete
                </Button>
              </Group>
            </div>
          ))}
        </div>
      )}
    </Paper>
  );
}
