// Compare: the picked scenarios' fit scores with the best performer marked (or why fit does
// not apply), their flows beside the baseline's, water use, warnings and one hydrograph chart.
// Each run is named with its period; numbers of a run over another period than the baseline's
// are marked, since part of their difference comes from the period, not the scenario.
import { Badge, Chip, Group, List, Stack, Table, Text } from '@mantine/core';
import { IconStarFilled } from '@tabler/icons-react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';

import { errorMessage } from '../../api/client';
import { scenarioKeys } from '../../api/scenarioQueries';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { scenariosApi } from '../../api/scenarios';
import { useChartPalette } from '../../components/charts/EChart';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { acceptTextList, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { BaselineNote } from './BaselineNote';
import { OtherFilesNote } from './OtherFilesNote';
import { ChartTable, Failure, GaugePicker, ScenarioChart, Section } from './parts';
import { compareHydrographOption } from './scenarioCharts';
import { ScenarioPicker } from './ScenarioPicker';
import {
  BETWEEN_POINTS,
  changeFromBaseline,
  comparedDays,
  type Comparison,
  type ComparedScenario,
  DEFAULT_METRICS,
  FLOW_INDICATORS,
  formatChange,
  formatValue,
  hydrographTable,
  indicatorLabel,
  indicatorValue,
  isBestPerformer,
  METRIC_CHOICES,
  ofOtherPeriod,
  periodText,
  readComparison,
  referencePeriod,
  type RunPeriod,
  statusLabel,
} from './scenarioViews';

const acceptMetrics = (value: unknown) => {
  const list = acceptTextList(value)?.filter((m) => (METRIC_CHOICES as readonly string[]).includes(m));
  return list && list.length > 0 ? list : undefined;
};

export function CompareView({ projectId, selected, onSelect }: { projectId: string; selected: string[]; onSelect(ids: string[]): void }) {
  const [metrics, setMetricsState] = useState<string[]>(() => readJson(STORAGE_KEYS.comparisonMetrics, acceptMetrics, DEFAULT_METRICS));
  const setMetrics = (next: string[]) => {
    if (next.length === 0) return;
    const ordered = METRIC_CHOICES.filter((m) => next.includes(m));
    setMetricsState(ordered);
    writeJson(STORAGE_KEYS.comparisonMetrics, ordered);
  };
  const [gauge, setGauge] = useState<string | null>(null);
  // A finished run of the project is a new baseline: the comparison is asked again.
  const runs = useProjectRun().runs.filter((r) => r.status === 'completed').length;
  const comparison = useQuery({
    queryKey: scenarioKeys.comparison(selected, metrics, gauge, runs),
    queryFn: () => scenariosApi.compare(selected, metrics, gauge),
    enabled: selected.length > 0,
    retry: false,
    staleTime: 10_000,
    placeholderData: keepPreviousData,
    select: readComparison,
  });
  const runsOn = (files: 'same' | 'other') => comparison.data?.scenarios.filter((s) => s.modelFiles === files).map((s) => s.name);
  return (
    <Stack gap="md" data-testid="compare-view">
      <Section title="Scenarios to compare">
        <Stack gap="sm">
          <ScenarioPicker projectId={projectId} label="Scenarios" description="Each is compared from its last finished batch run." value={selected} onChange={onSelect} />
          <div>
            <Text size="sm" fw={500} id="compare-metrics-label" mb={4}>
              Fit metrics
            </Text>
            <Chip.Group multiple value={metrics} onChange={setMetrics}>
              <Group gap={6} role="group" aria-labelledby="compare-metrics-label">
                {METRIC_CHOICES.map((m) => (
                  <Chip key={m} value={m} size="xs" title={comparison.data?.directions[m]}>
                    {m}
                  </Chip>
                ))}
              </Group>
            </Chip.Group>
          </div>
          {comparison.data && <GaugePicker gauge={comparison.data.gauge} gauges={comparison.data.gauges} value={gauge} onChange={setGauge} testId="compare-gauge" />}
        </Stack>
      </Section>
      {selected.length === 0 && (
        <Text size="sm" c="dimmed" data-testid="compare-empty">
          Pick scenarios above, or select them in the scenario list and choose Compare.
        </Text>
      )}
      {comparison.isFetching && !comparison.data && (
        <Text size="sm" c="dimmed">
          Comparing…
        </Text>
      )}
      {selected.length > 0 && <BaselineNote projectId={projectId} olderRuns={runsOn('other')} newerRuns={runsOn('same')} />}
      {comparison.data && selected.length > 0 && (
        <OtherFilesNote projectId={projectId} note={comparison.data.otherFilesNote} scenarioIds={comparison.data.scenarios.filter((s) => s.modelFiles === 'other').map((s) => s.id)} />
      )}
      {comparison.error && <Failure title="Could not compare the scenarios" text={errorMessage(comparison.error)} />}
      {comparison.data && selected.length > 0 && <ComparisonResult comparison={comparison.data} />}
    </Stack>
  );
}

function ComparisonResult({ comparison }: { comparison: Comparison }) {
  return (
    <>
      {comparison.warnings.length > 0 && (
        <Section title="Warnings" testId="compare-warnings">
          <List size="sm" spacing={4}>
            {comparison.warnings.map((w, i) => (
              <List.Item key={i}>{w}</List.Item>
            ))}
          </List>
        </Section>
      )}
      {comparison.scenarios.length > 0 && <ScoreTable comparison={comparison} />}
      {comparison.scenarios.length > 0 && <FlowTable comparison={comparison} />}
      <WaterUse comparison={comparison} />
      <Hydrographs comparison={comparison} />
    </>
  );
}

/** The run's name over its period, the period marked when it is not the reference one. */
function RunName({ run, reference }: { run: ComparedScenario; reference: RunPeriod | null }) {
  const formats = useDateFormats();
  const other = ofOtherPeriod(run.period, reference);
  return (
    <>
      {run.name}
      {run.period && (
        <Text size="xs" c={other ? 'orange' : 'dimmed'} fw={other ? 600 : 400} data-testid="run-period" data-other-period={other || undefined}>
          {periodText(run.period, formats)}
          {other ? ' · other period' : ''}
        </Text>
      )}
    </>
  );
}

/** Why the marked numbers are not like for like. */
function OtherPeriodNote({ runs, reference, of }: { runs: ComparedScenario[]; reference: RunPeriod | null; of: 'flows' | 'fit' }) {
  const formats = useDateFormats();
  const others = runs.filter((s) => ofOtherPeriod(s.period, reference));
  if (others.length === 0 || !reference) return null;
  const names = others.map((s) => `“${s.name}”`).join(', ');
  return (
    <Text size="xs" c="orange" mt={6} data-testid={`other-period-note-${of}`}>
      {of === 'flows'
        ? `${names} ran over another period than the baseline (${periodText(reference, formats)}): part of ${others.length === 1 ? 'its' : 'their'} difference comes from the period, not from the scenario’s change.`
        : `${names} ${others.length === 1 ? 'is' : 'are'} scored over another period than ${periodText(reference, formats)}: ${others.length === 1 ? 'its' : 'their'} scores are not like for like with the others’, whatever the ranking says.`}
    </Text>
  );
}

function ComparedDays({ days, metric }: { days: { note: string; title: string } | null; metric: string }) {
  if (!days) return null;
  return (
    <Text span fz="xs" c="dimmed" title={days.title} data-testid={`days-${metric}`} style={{ whiteSpace: 'nowrap' }}>
      {days.note}
    </Text>
  );
}

function ScoreTable({ comparison }: { comparison: Comparison }) {
  const { metrics, scenarios } = comparison;
  const reference = referencePeriod(comparison);
  return (
    <Section title="Fit to observations" testId="comparison-table">
      <Table.ScrollContainer minWidth={480}>
        <Table fz="sm" striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th scope="col">Scenario</Table.Th>
              <Table.Th scope="col">Last run</Table.Th>
              {metrics.map((m) => (
                <Table.Th key={m} scope="col" title={comparison.directions[m]}>
                  {m}
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {scenarios.map((s, i) => (
              <Table.Tr key={`${s.id}-${i}`} data-testid="comparison-row">
                <Table.Th scope="row" fw={500}>
                  <RunName run={s} reference={reference} />
                </Table.Th>
                <Table.Td>
                  <Text size="sm" c={s.lastRunStatus === 'failed' ? 'red' : undefined} title={s.lastError ?? undefined}>
                    {statusLabel(s.lastRunStatus ?? 'not run')}
                  </Text>
                </Table.Td>
                {s.fitApplicable ? (
                  metrics.map((m) => {
                    const best = isBestPerformer(comparison, m, s);
                    const other = ofOtherPeriod(s.period, reference) && s.metrics[m] !== null;
                    return (
                      <Table.Td key={m} data-best={best || undefined} data-other-period={other || undefined} ff="monospace">
                        <Group gap={4} wrap="nowrap">
                          {formatValue(s.metrics[m])}
                          <ComparedDays days={comparedDays(s, m)} metric={m} />
                          {other && (
                            <Text span size="xs" c="orange" title="Scored over another period" aria-label="scored over another period">
                              †
                            </Text>
                          )}
                          {best && (
                            <Badge size="xs" color="teal" variant="light" leftSection={<IconStarFilled size={10} aria-hidden />} data-testid="best-performer" style={{ flex: 'none' }}>
                              Best
                            </Badge>
                          )}
                        </Group>
                      </Table.Td>
                    );
                  })
                ) : (
                  <Table.Td colSpan={metrics.length} data-testid="fit-note">
                    <Text size="xs" c="dimmed">
                      {s.fitNote ?? 'Fit scores do not apply to this scenario.'}
                    </Text>
                  </Table.Td>
                )}
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
      <OtherPeriodNote runs={scenarios.filter((s) => s.fitApplicable)} reference={reference} of="fit" />
    </Section>
  );
}

function FlowTable({ comparison }: { comparison: Comparison }) {
  const formats = useDateFormats();
  const baseline = comparison.baseline?.flowSummary ?? null;
  const reference = comparison.baseline?.period ?? null;
  const shown = FLOW_INDICATORS.filter((i) => indicatorValue(baseline, i.key) !== null || comparison.scenarios.some((s) => indicatorValue(s.flowSummary, i.key) !== null));
  if (shown.length === 0) return null;
  return (
    <Section title="Flows beside the baseline" testId="flow-table">
      <Table.ScrollContainer minWidth={480}>
        <Table fz="sm" striped>
          <Table.Thead>
            <Table.Tr>
              <Table.Th scope="col">Indicator</Table.Th>
              <Table.Th scope="col">
                {comparison.baseline?.name ?? 'Baseline'}
                {reference && (
                  <Text size="xs" c="dimmed" data-testid="run-period">
                    {periodText(reference, formats)}
                  </Text>
                )}
              </Table.Th>
              {comparison.scenarios.map((s, i) => (
                <Table.Th key={`${s.id}-${i}`} scope="col">
                  <RunName run={s} reference={reference} />
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {shown.map((indicator) => {
              const base = indicatorValue(baseline, indicator.key);
              return (
                <Table.Tr key={indicator.key}>
                  <Table.Th scope="row" fw={500}>
                    {indicator.label}
                    <Text span size="xs" c="dimmed">
                      {' '}
                      ({indicator.unit})
                    </Text>
                  </Table.Th>
                  <Table.Td ff="monospace">{formatValue(base)}</Table.Td>
                  {comparison.scenarios.map((s, i) => {
                    const value = indicatorValue(s.flowSummary, indicator.key);
                    const change = indicator.relative === false ? '' : formatChange(changeFromBaseline(value, base));
                    const other = change !== '' && ofOtherPeriod(s.period, reference);
                    return (
                      <Table.Td key={`${s.id}-${i}`} ff="monospace" data-other-period={other || undefined}>
                        {formatValue(value)}
                        {change && (
                          <Text span size="xs" c={other ? 'orange' : 'dimmed'} title={other ? 'Partly from another period' : undefined}>
                            {' '}
                            ({change}
                            {other ? ' †' : ''})
                          </Text>
                        )}
                      </Table.Td>
                    );
                  })}
                </Table.Tr>
              );
            })}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
      <OtherPeriodNote runs={comparison.scenarios} reference={reference} of="flows" />
    </Section>
  );
}

/** The numbers of one water-use summary entry, whatever they are called. */
function figuresOf(entry: unknown): [string, number][] {
  if (typeof entry !== 'object' || entry === null) return [];
  return Object.entries(entry as Record<string, unknown>).filter((pair): pair is [string, number] => typeof pair[1] === 'number' && Number.isFinite(pair[1]));
}

function WaterUse({ comparison }: { comparison: Comparison }) {
  const withUse = comparison.scenarios.filter((s) => s.waterUse);
  if (withUse.length === 0) return null;
  return (
    <Section title="Water use" testId="water-use">
      <Stack gap="sm">
        {withUse.map((s, i) => {
          const demands = Array.isArray(s.waterUse!.demands) ? s.waterUse!.demands.length : 0;
          const total = figuresOf(s.waterUse!.total);
          const step = typeof s.waterUse!.time_step === 'string' ? s.waterUse!.time_step : null;
          return (
            <div key={`${s.id}-${i}`}>
              <Text size="sm" fw={600}>
                {s.name}
                <Text span size="xs" c="dimmed">
                  {' '}
                  · {demands === 1 ? 'one demand site' : `${demands} demand sites`}
                  {step && ` · steps of ${step}; days are calendar days`}
                </Text>
              </Text>
              {total.length > 0 && (
                <Table fz="xs" withTableBorder maw={520}>
                  <Table.Tbody>
                    {total.map(([key, value]) => (
                      <Table.Tr key={key}>
                        <Table.Th scope="row" fw={500}>
                          {indicatorLabel(key)}
                        </Table.Th>
                        <Table.Td ff="monospace">{formatValue(value)}</Table.Td>
                      </Table.Tr>
                    ))}
                  </Table.Tbody>
                </Table>
              )}
            </div>
          );
        })}
      </Stack>
    </Section>
  );
}

const TABLE_POINTS = 400;

function Hydrographs({ comparison }: { comparison: Comparison }) {
  const palette = useChartPalette();
  const formats = useDateFormats();
  const option = useMemo(() => compareHydrographOption(palette, comparison.scenarios, formats, comparison.baseline), [palette, comparison.scenarios, formats, comparison.baseline]);
  const table = useMemo(() => hydrographTable(comparison.scenarios, TABLE_POINTS, formats), [comparison.scenarios, formats]);
  if (!table) return null;
  const notes = [
    table.points > TABLE_POINTS ? `${TABLE_POINTS} of the ${table.points.toLocaleString()} dates of the runs together, evenly spread.` : '',
    table.between ? `Each run is drawn at its own dates: ${BETWEEN_POINTS} marks a date between a run’s drawn points.` : '',
  ].filter(Boolean);
  return (
    <Stack gap={4}>
      <ScenarioChart title="Hydrographs" option={option} height={340} exportId="scenario-hydrographs" testId="compare-chart" />
      <ChartTable
        caption="Table of the hydrographs"
        columns={['Date', 'Observed', ...table.names]}
        rows={table.rows}
        note={notes.length > 0 ? notes.join(' ') : undefined}
        testId="compare-chart-table"
      />
    </Stack>
  );
}
