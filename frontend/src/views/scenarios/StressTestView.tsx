// Stress tests: the project's climate stress tests and, for the chosen one, its surface of
// temperature change by precipitation factor coloured by a flow indicator, with the same
// numbers in a table.
import { Badge, Button, Group, Select, Stack, Table, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';

import { pollUnlessFailed } from '../../api/queryClient';
import { errorMessage } from '../../api/client';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { scenarioKeys, useModelInputs, useScenarios } from '../../api/scenarioQueries';
import { scenariosApi } from '../../api/scenarios';
import { useChartPalette } from '../../components/charts/EChart';
import { datesInText } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime } from '../../lib/relativeTime';
import { readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { BaselineNote } from './BaselineNote';
import { OtherFilesNote } from './OtherFilesNote';
import { Failure, GaugePicker, ScenarioChart, Section } from './parts';
import { useDeleteStressTest, useRunBatch } from './scenarioActions';
import { stressSurfaceOption } from './scenarioCharts';
import {
  buildStressGrid,
  cellAt,
  factorText,
  FLOW_INDICATORS,
  formatValue,
  indicatorLabel,
  indicatorWithUnit,
  petSwitchNote,
  readGauge,
  readGauges,
  readStressHeaders,
  type StressGrid,
  type StressHeader,
  statusLabel,
  stressIndicators,
  temperatureText,
} from './scenarioViews';

const acceptIndicator = (value: unknown) => (typeof value === 'string' && FLOW_INDICATORS.some((i) => i.key === value) ? value : undefined);

/** Member states that will still change. */
const UNSETTLED = ['running', 'pending', 'queued'];

export function StressTestView({ projectId, group, onGroup, onRun }: { projectId: string; group: string | null; onGroup(group: string | null): void; onRun(): void }) {
  // The stress test whose surface was asked for here, not by the address: it is scrolled into view.
  const [revealed, setRevealed] = useState<string | null>(null);
  const list = useQuery({
    queryKey: scenarioKeys.stressTests(projectId),
    queryFn: () => scenariosApi.stressTests.list(projectId),
    select: readStressHeaders,
    staleTime: 10_000,
    ...pollUnlessFailed<unknown>(15_000),
  });
  const open = (next: string) => {
    setRevealed(next);
    onGroup(next);
  };
  const headers = list.data ?? [];
  const shown = group ?? null;
  return (
    <Stack gap="md" data-testid="stress-view">
      <Section title="Stress tests" testId="stress-list">
        {list.isPending && (
          <Text size="sm" c="dimmed">
            Loading stress tests…
          </Text>
        )}
        {list.error ? <Failure title="Could not load the stress tests" text={errorMessage(list.error)} /> : null}
        {list.data && headers.length === 0 && (
          <Text size="sm" c="dimmed" data-testid="no-stress-tests">
            No stress tests yet. Create one as a climate scenario with a grid of temperature changes and precipitation factors.
          </Text>
        )}
        {headers.length > 0 && (
          <Table.ScrollContainer minWidth={560}>
            <Table fz="sm" striped highlightOnHover>
              <Table.Thead>
                <Table.Tr>
                  <Table.Th scope="col">Stress test</Table.Th>
                  <Table.Th scope="col">Runs</Table.Th>
                  <Table.Th scope="col">Created</Table.Th>
                  <Table.Th scope="col">Last run</Table.Th>
                  <Table.Th scope="col">
                    <span className="visually-hidden">Actions</span>
                  </Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {headers.map((h) => (
                  <StressRow key={h.group} header={h} projectId={projectId} open={h.group === shown} onOpen={() => open(h.group)} onDeleted={() => h.group === shown && onGroup(null)} onRun={onRun} />
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
        )}
      </Section>
      {shown && <StressSurface key={shown} projectId={projectId} group={shown} reveal={revealed === shown} />}
    </Stack>
  );
}

function StressRow({ header, projectId, open, onOpen, onDeleted, onRun }: { header: StressHeader; projectId: string; open: boolean; onOpen(): void; onDeleted(): void; onRun(): void }) {
  const formats = useDateFormats();
  const remove = useDeleteStressTest(projectId);
  const run = useRunBatch(projectId, { onStarted: onRun });
  // The batch runs the stress test's scenarios as the server lists them now.
  const runAll = () =>
    run.mutate(async () => {
      const detail = await scenariosApi.stressTests.get(projectId, header.group);
      const ids: unknown = detail.scenario_ids;
      return { name: header.name, scenario_ids: Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [] };
    });
  const askDelete = () => remove.ask({ group: header.group, name: header.name, runs: header.runCount, onDeleted });
  return (
    <Table.Tr data-testid="stress-test" data-group={header.group} aria-current={open || undefined}>
      <Table.Th scope="row" fw={open ? 700 : 500}>
        {header.name}
      </Table.Th>
      <Table.Td>
        {header.runCount} · {header.completeCount} complete
        {header.failedCount > 0 && (
          <Text span c="red" size="sm">
            , {header.failedCount} failed
          </Text>
        )}
      </Table.Td>
      <Table.Td>{localDateTime(header.createdAt ?? undefined, formats) || '—'}</Table.Td>
      <Table.Td>{localDateTime(header.lastRunAt ?? undefined, formats) || 'Not run yet'}</Table.Td>
      <Table.Td>
        <Group gap={6} wrap="nowrap" justify="flex-end">
          <Button size="xs" variant={open ? 'filled' : 'light'} onClick={onOpen} aria-label={`Surface of ${header.name}`}>
            Surface
          </Button>
          <Button size="xs" variant="default" onClick={runAll} loading={run.isPending} aria-label={`Run ${header.name} as a batch`}>
            Run
          </Button>
          <Button size="xs" variant="subtle" color="red" onClick={() => void askDelete()} loading={remove.isPending} aria-label={`Delete ${header.name}`}>
            Delete
          </Button>
        </Group>
      </Table.Td>
    </Table.Tr>
  );
}

function StressSurface({ projectId, group, reveal }: { projectId: string; group: string; reveal: boolean }) {
  const palette = useChartPalette();
  const box = useRef<HTMLDivElement>(null);
  const [gauge, setGauge] = useState<string | null>(null);
  // A finished run of the project is a new baseline cell: the surface is read again.
  const runs = useProjectRun().runs.filter((r) => r.status === 'completed').length;
  const detail = useQuery({
    queryKey: scenarioKeys.stressTestSurface(projectId, group, gauge, runs),
    queryFn: () => scenariosApi.stressTests.get(projectId, group, gauge),
    retry: false,
    staleTime: 10_000,
    // Read again while members are still running, so that the surface fills in.
    refetchInterval: (query) => {
      const cells = query.state.data?.cells;
      return Array.isArray(cells) && cells.some((c) => UNSETTLED.includes(String(c.status))) ? 10_000 : false;
    },
  });
  const indicators = useMemo(() => stressIndicators(detail.data), [detail.data]);
  const judged = readGauge(detail.data?.gauge);
  const gauges = readGauges(detail.data?.gauges);
  const [stored, setStored] = useState(() => readJson(STORAGE_KEYS.stressIndicator, acceptIndicator, 'mean'));
  const indicator = indicators.includes(stored) || indicators.length === 0 ? stored : indicators[0]!;
  const grid = useMemo(() => buildStressGrid(detail.data, indicator), [detail.data, indicator]);
  const option = useMemo(() => stressSurfaceOption(palette, grid, indicator), [palette, grid, indicator]);
  const loaded = detail.data !== undefined;
  useEffect(() => {
    if (reveal && loaded) box.current?.scrollIntoView({ block: 'start', behavior: 'smooth' });
  }, [reveal, loaded]);
  const name: unknown = detail.data?.name;
  const title = typeof name === 'string' ? name : 'Stress test';

  if (detail.error) return <Failure title="Could not read the stress test" text={errorMessage(detail.error)} testId="stress-error" />;
  if (!detail.data)
    return (
      <Text size="sm" c="dimmed">
        Reading the stress test…
      </Text>
    );
  const choose = (key: string | null) => {
    if (!key) return;
    setStored(key);
    writeJson(STORAGE_KEYS.stressIndicator, key);
  };
  const height = Math.max(260, 70 + grid.factors.length * 44);
  const olderCells = grid.cells.filter((c) => c.modelFiles === 'other');
  return (
    <Stack gap="md" data-testid="stress-surface" ref={box}>
      <BaselineNote projectId={projectId} olderRuns={olderCells.map((c) => c.name)} newerRuns={grid.cells.filter((c) => c.modelFiles === 'same').map((c) => c.name)} />
      <OtherFilesNote projectId={projectId} note={detail.data.other_files_note ?? null} scenarioIds={olderCells.flatMap((c) => (c.scenarioId ? [c.scenarioId] : []))} />
      <Section title={`${title}: flow response`}>
        <Group align="flex-end" gap="md">
          <Select
            label="Colour by"
            data={(indicators.length > 0 ? indicators : [indicator]).map((key) => ({ value: key, label: indicatorLabel(key) }))}
            value={indicator}
            onChange={choose}
            allowDeselect={false}
            maw={280}
          />
          <GaugePicker gauge={judged} gauges={gauges} value={gauge} onChange={setGauge} testId="stress-gauge" />
          <Text size="xs" c="dimmed" maw={420}>
            {grid.range
              ? 'Each cell is one run of the grid; the dashed cell is the baseline, the project’s own latest run.'
              : 'No run of this stress test has finished yet. Run it as a batch to fill the surface.'}
          </Text>
        </Group>
      </Section>
      <ScenarioChart title={`${indicatorWithUnit(indicator)} by temperature change and precipitation`} option={option} height={height} exportId="stress-surface" testId="stress-chart" />
      <GridTable grid={grid} indicator={indicator} />
      <PetNote projectId={projectId} group={group} />
    </Stack>
  );
}

/** The builder's note on PET under the model's evaporation method, for the way this grid's runs set the switch. */
function PetNote({ projectId, group }: { projectId: string; group: string }) {
  const inputs = useModelInputs(projectId, true);
  const scenarios = useScenarios(projectId);
  const member = scenarios.data?.find((s) => s.ensemble_group === group);
  if (!member || !inputs.data?.temperature_normals) return null;
  const note = petSwitchNote(inputs.data.evaporation_method, member.parameters?.shift_temperature_normals !== false);
  if (!note) return null;
  return (
    <Text size="xs" c="dimmed" data-testid="stress-pet-note">
      {note}
    </Text>
  );
}

function GridTable({ grid, indicator }: { grid: StressGrid; indicator: string }) {
  const formats = useDateFormats();
  return (
    <Section title={`Grid values: ${indicatorWithUnit(indicator)}`} testId="stress-table">
      <Table.ScrollContainer minWidth={120 + grid.temperatures.length * 90}>
        <Table fz="sm" withTableBorder withColumnBorders>
          <caption className="visually-hidden">
            {indicatorWithUnit(indicator)} for each precipitation change (rows) and temperature change (columns)
          </caption>
          <Table.Thead>
            <Table.Tr>
              <Table.Th scope="col">Precipitation \ Temperature</Table.Th>
              {grid.temperatures.map((t) => (
                <Table.Th key={t} scope="col">
                  {temperatureText(t)}
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {[...grid.factors].reverse().map((f) => (
              <Table.Tr key={f}>
                <Table.Th scope="row">{factorText(f)}</Table.Th>
                {grid.temperatures.map((t) => {
                  const cell = cellAt(grid, t, f);
                  return (
                    <Table.Td key={t} ff="monospace" data-baseline={cell?.baseline || undefined} title={cell ? `${cell.name} · ${statusLabel(cell.status)}${cell.error ? ` · ${datesInText(cell.error, formats)}` : ''}` : undefined}>
                      {cell ? formatValue(cell.value) : ''}
                      {cell?.baseline && (
                        <Badge size="xs" variant="outline" ml={4}>
                          Baseline
                        </Badge>
                      )}
                      {cell && cell.value === null && (
                        <Text span size="xs" c={cell.status === 'failed' ? 'red' : 'dimmed'} ml={4}>
                          {statusLabel(cell.status)}
                        </Text>
                      )}
                    </Table.Td>
                  );
                })}
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
    </Section>
  );
}
