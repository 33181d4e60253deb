// The page of one stored data file: its catalogue entry, its first rows, and attaching it
// to the model as forcing or observations.
import { Button, Group, List, Loader, Modal, Paper, Radio, ScrollArea, Select, SimpleGrid, Stack, Table, Text, Title } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useMemo, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';

import { errorMessage } from '../../api/client';
import { type AttachAnswer, dataApi } from '../../api/data';
import { useAttachToModel, useDataCatalog, useDataPreview } from '../../api/dataQueries';
import { queryKeys, useModelReads } from '../../api/queries';
import type { DataCatalogEntry } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { formatStampDate, formatTimestamp } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { emptyHandle, TimeSeriesChart } from '../results/charts/TimeSeriesChart';
import { useChartContext } from '../results/charts/useChartContext';
import { buildRows } from '../results/rows';
import { cellText, editorRole, formatSize, gapsText, locationLabel, seriesColumns, seriesFacts, stepLabel, typeLabel, usedByLabel, valueColumns } from './dataFile';

const PREVIEW_ROWS = 25;

export function DataFileView() {
  const { projectId = '', name = '' } = useParams();
  return <DataFilePage key={`${projectId}/${name}`} projectId={projectId} name={name} />;
}

function DataFilePage({ projectId, name }: { projectId: string; name: string }) {
  const catalog = useDataCatalog(projectId);
  const entry = catalog.data?.find((e) => e.name === name);
  const mainRvt = useModelReads(projectId).data?.main.rvt ?? null;
  const [attaching, setAttaching] = useState(false);

  return (
    <Stack gap="lg" p="lg" data-testid="data-file-view">
      <Group justify="space-between" align="flex-start">
        <div>
          <Title order={2} size="h3">{name}</Title>
          <Text size="sm" c="dimmed">A stored data file of this project.</Text>
        </div>
        {entry?.raven_file || (entry?.read_by_model && entry.read_through) ? (
          <Text size="sm" c="dimmed" data-testid="data-file-wired">
            In the model through {entry.raven_file ?? entry.read_through}
          </Text>
        ) : (
          <Button onClick={() => setAttaching(true)}>Attach to model</Button>
        )}
      </Group>
      <FileSection entry={entry} />
      <SeriesChart projectId={projectId} name={name} entry={entry} />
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
    ['Location', locationLabel(entry?.location)],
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

const GAPS_LISTED = 12;

/** The unit of a stored series, as the import recorded it. */
const unitOf = (entry: DataCatalogEntry | undefined): string => entry?.units?.trim() ?? '';

/** The unit of one column of a table of several, as its header gives it. */
function columnUnit(entry: DataCatalogEntry | undefined, column: string | undefined): string {
  const at = column ? entry?.columns?.indexOf(column) ?? -1 : -1;
  return at >= 0 ? entry?.column_units?.[at]?.trim() ?? '' : '';
}

/** The stored series drawn as the results draw theirs, with its unit, period, records and gaps. */
function SeriesChart({ projectId, name, entry }: { projectId: string; name: string; entry: DataCatalogEntry | undefined }) {
  const preview = useDataPreview(projectId, name, PREVIEW_ROWS);
  const first = preview.data?.[0] ? Object.keys(preview.data[0]) : [];
  const found = seriesColumns(first);
  const choices = valueColumns(first);
  // A table of several series (an EnSim table's columns) draws the one picked.
  const [picked, setPicked] = useState<string | null>(null);
  const columns = found && picked && choices.includes(picked) ? { ...found, value: picked } : found;
  const series = useQuery({
    queryKey: queryKeys.dataSeries(projectId, name, columns?.timestamp, columns?.value),
    queryFn: () => dataApi.getTimeseries(projectId, name, columns!.timestamp, columns!.value),
    enabled: columns !== null,
    retry: false,
  });
  const ctx = useChartContext(projectId);
  const handle = useRef(emptyHandle());
  const timestamps = useMemo(() => series.data?.timestamps ?? [], [series.data]);
  const values = useMemo(() => series.data?.values ?? [], [series.data]);
  const table = useMemo(() => buildRows([{ timestamps, values }]), [timestamps, values]);
  const facts = useMemo(() => seriesFacts(timestamps, values), [timestamps, values]);
  const several = choices.length > 1;
  const variable = !several && typeof entry?.raven_column === 'string' ? entry.raven_column : series.data?.variable ?? 'value';
  const unit = several ? columnUnit(entry, columns?.value) : unitOf(entry);
  const lines = useMemo(() => [{ name: variable, color: ctx.palette.series(0), axis: 0 as const, unit }], [variable, ctx.palette, unit]);
  if (!columns && !preview.isLoading) return null;
  const dateOf = (stamp: string) => formatStampDate(stamp, ctx.formats);
  const stampOf = (stamp: string) => formatTimestamp(stamp, ctx.formats);
  const figures: [string, string][] = [
    ['Unit', unit || '—'],
    ['Period', facts.start ? `${dateOf(facts.start)} to ${dateOf(facts.end!)}` : '—'],
    ['Records', `${facts.records.toLocaleString()} (${stepLabel(facts.stepMs).toLowerCase()})`],
    ['Gaps', gapsText(facts.gaps, entry)],
  ];
  return (
    <Paper withBorder p="md" data-testid="data-series">
      <Group justify="space-between" align="flex-end" mb="sm">
        <Title order={3} size="h5">Series</Title>
        {several && columns && (
          <Select
            label="Column"
            size="xs"
            w={200}
            data={choices}
            value={columns.value}
            onChange={(v) => v && setPicked(v)}
            allowDeselect={false}
            data-testid="series-column"
          />
        )}
      </Group>
      {series.isError ? (
        <Text size="sm" c="red" role="alert">{`Could not read the series: ${errorMessage(series.error)}`}</Text>
      ) : series.isPending ? (
        <Group gap="xs"><Loader size="xs" /><Text size="sm">Reading series…</Text></Group>
      ) : (
        <Stack gap="sm">
          <SimpleGrid cols={{ base: 2, sm: 4 }} spacing="sm">
            {figures.map(([label, value]) => (
              <div key={label} data-testid={`series-${label.toLowerCase()}`}>
                <Text size="xs" c="dimmed">{label}</Text>
                <Text size="sm">{value}</Text>
              </div>
            ))}
          </SimpleGrid>
          {table.timestamps.length > 0 && (
            <TimeSeriesChart
              ctx={ctx}
              table={table}
              lines={lines}
              axisTitles={[unit ? `${variable} [${unit}]` : variable]}
              height={260}
              label={`${variable} over time`}
              testId="data-series-chart"
              handle={handle}
            />
          )}
          {facts.gaps.length > 0 && (
            <div data-testid="series-gap-list">
              <Text size="xs" c="dimmed">Gaps</Text>
              <List size="xs">
                {facts.gaps.slice(0, GAPS_LISTED).map((g) => (
                  <List.Item key={g.from}>{g.from === g.to ? `${stampOf(g.from)} (1 step)` : `${stampOf(g.from)} to ${stampOf(g.to)} (${g.steps.toLocaleString()} steps)`}</List.Item>
                ))}
              </List>
              {facts.gaps.length > GAPS_LISTED && <Text size="xs" c="dimmed">{`and ${facts.gaps.length - GAPS_LISTED} more.`}</Text>}
            </div>
          )}
        </Stack>
      )}
    </Paper>
  );
}

function FirstRows({ projectId, name }: { projectId: string; name: string }) {
  const preview = useDataPreview(projectId, name, PREVIEW_ROWS);
  const rows = preview.data ?? [];
  const columns = rows.length > 0 ? Object.keys(rows[0]!) : [];
  const formats = useDateFormats();
  // The time stamps in the user's format, as the series above writes them.
  const stampColumn = seriesColumns(columns)?.timestamp;
  const shown = (column: string, value: unknown) =>
    column === stampColumn && typeof value === 'string' ? formatTimestamp(value, formats) : cellText(value);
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
                <Table.Tr key={i}>{columns.map((c) => <Table.Td key={c}>{shown(c, row[c])}</Table.Td>)}</Table.Tr>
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
  /** The .rvt Raven reads; null while the server is asked. */
  mainRvt: string | null;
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
    navigate(mainRvt ? `/project/${projectId}/file/${encodeURIComponent(mainRvt)}?${query.toString()}` : `/project/${projectId}/config`);
  };
  const submit = () =>
    attach.mutate({ source_file: name, role }, { onSuccess: done, onError: (error) => notify.error('Could not attach dataset', errorMessage(error)) });

  return (
    <Modal opened={opened} onClose={onClose} title="Attach dataset to model" centered>
      <Stack gap="md">
        <Text size="sm">
          Copy or convert <b>{name}</b> into the Raven model input folder, then open <b>{mainRvt ?? 'the model’s .rvt'}</b> to wire it to a gauge or observation station.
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
