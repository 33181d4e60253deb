// The Fit view: the period switch, observed against simulated beside the scores of every
// period, the pair table with its column choices, and how the fit changed across runs.
import { Group, SegmentedControl, SimpleGrid, Stack, Table, Text } from '@mantine/core';
import { useQueries } from '@tanstack/react-query';
import { useMemo, useRef } from 'react';

import { resultsApi, type HydrographSeries, type MetricsAnswer, type PairMetrics } from '../../api/results';
import { thinnedNote } from '../../lib/thinning';
import { ScatterChart } from './charts/AnalysisCharts';
import { emptyHandle } from './charts/TimeSeriesChart';
import { FitHistory } from './FitHistory';
import { FitTable } from './FitTable';
import { gaugeSeries, shownPair } from './gauges';
import { GaugePicker } from './GaugePicker';
import { RavenScores } from './HydrographsView';
import { Card, EmptyState, LoadError, Loading } from './parts';
import { periodLabel, periodRange } from './periods';
import { resultKeys, useHydrographs, useMetrics, useRunHistory, useWaterBalance } from './queries';
import { useResultsPage } from './ResultsContext';
import { type DateRange, rowDate } from './rows';
import { formatPercent, formatScore, metricValue, subbasinName, waterBalanceSummary } from './texts';

/** The series cut to the positions whose date lies in the range. */
export function seriesInRange(series: readonly HydrographSeries[], range: DateRange | undefined): HydrographSeries[] {
  if (!range) return [...series];
  return series.map((s) => {
    const keep: number[] = [];
    s.timestamps.forEach((t, i) => {
      const d = rowDate(t);
      if (d >= range.min && d <= range.max) keep.push(i);
    });
    return { ...s, timestamps: keep.map((i) => s.timestamps[i]!), values: keep.map((i) => s.values[i] ?? null) };
  });
}

function ScoresByPeriod({ pair }: { pair: PairMetrics | undefined }) {
  const { projectId, periods, periodsReady } = useResultsPage();
  const hasPeriods = periods.length > 0;
  const rows = [{ name: 'all', label: 'All dates' }, ...periods.map((p) => ({ name: p.name, label: periodLabel(p) }))];
  const answers = useQueries({
    queries: rows.map((row) => ({
      queryKey: resultKeys.metrics(projectId, row.name, hasPeriods),
      queryFn: () => resultsApi.getMetrics(projectId, undefined, hasPeriods && row.name !== 'all' ? row.name : undefined),
      enabled: periodsReady,
    })),
  });
  const gauge = pair ? subbasinName(pair) : undefined;
  return (
    <Card
      title={gauge ? `Scores by period · ${gauge}` : 'Scores by period'}
      description={hasPeriods ? undefined : 'Add :EvaluationPeriod lines to the .rvi to score calibration and validation windows separately.'}
      testId="scores-by-period"
    >
      <Table fz="xs" striped withTableBorder>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Period</Table.Th>
            <Table.Th>NSE</Table.Th>
            <Table.Th>KGE</Table.Th>
            <Table.Th>PBIAS</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((row, i) => {
            const answer = answers[i]?.data as MetricsAnswer | undefined;
            const metrics = pair ? answer?.pair_metrics.find((p) => p.pair_id === pair.pair_id)?.metrics : answer?.metrics;
            return (
              <Table.Tr key={row.name}>
                <Table.Td>{row.label}</Table.Td>
                <Table.Td ff="monospace">{formatScore(metricValue(metrics, 'NSE'))}</Table.Td>
                <Table.Td ff="monospace">{formatScore(metricValue(metrics, 'KGE'))}</Table.Td>
                <Table.Td ff="monospace">{formatPercent(metricValue(metrics, 'PBIAS'))}</Table.Td>
              </Table.Tr>
            );
          })}
        </Table.Tbody>
      </Table>
    </Card>
  );
}

export function FitView() {
  const { projectId, state, update, periods, periodsReady, chart: ctx, runPath, calibratedGauge } = useResultsPage();
  const hasPeriods = periods.length > 0;
  const metrics = useMetrics(projectId, state.period, hasPeriods, periodsReady);
  const hydrographs = useHydrographs(projectId);
  const history = useRunHistory(projectId);
  const waterBalance = useWaterBalance(projectId);
  const handle = useRef(emptyHandle());
  const series = hydrographs.data;
  const first = series?.[0]?.timestamps[0];
  const last = series?.[0]?.timestamps[series[0].timestamps.length - 1];
  const window = first && last && state.period !== 'all' ? periodRange(periods, state.period, rowDate(first), rowDate(last)) : undefined;
  const pair = shownPair(metrics.data, state.gauge, calibratedGauge ?? null);
  const paired = useMemo(() => gaugeSeries(series ?? [], pair), [series, pair]);
  const shown = useMemo(() => seriesInRange(paired, window), [paired, window?.min, window?.max]);
  const current = periods.find((p) => p.name === state.period);
  const balance = waterBalanceSummary(waterBalance.data);
  const gaugeNames = useMemo(() => new Map((metrics.data?.pair_metrics ?? []).map((p) => [String(p.subbasin_id), subbasinName(p)] as const)), [metrics.data]);

  if (metrics.isPending && hydrographs.isPending) return <Loading text="Loading results…" />;
  if (metrics.data?.source === 'raven_diagnostics') {
    return (
      <Stack p="md">
        <RavenScores metrics={metrics.data} />
      </Stack>
    );
  }
  const noResults = hydrographs.isSuccess && (series?.length ?? 0) === 0 && (history.data?.runs?.length ?? 0) === 0;
  return (
    <Stack gap="md" p="md">
      {metrics.isError && <LoadError what="performance metrics" error={metrics.error} />}
      {hydrographs.isError && <LoadError what="hydrograph data" error={hydrographs.error} />}
      {noResults && (
        <EmptyState title="No results available" text="Start a model run from the Run page to generate hydrographs and diagnostics." links={[{ label: 'Go to Run', to: runPath }]} />
      )}
      {hasPeriods && (
        <Group gap="sm" align="center">
          <SegmentedControl
            size="xs"
            value={state.period}
            onChange={(period) => {
              const chosen = periods.find((p) => p.name === period);
              update({ period, range: chosen ? { min: chosen.start, max: chosen.end } : null });
            }}
            data={[{ value: 'all', label: 'All' }, ...periods.map((p) => ({ value: p.name, label: periodLabel(p) }))]}
            data-testid="fit-period"
          />
          <Text size="xs" c="dimmed">
            {current ? `Plots and KGE/NSE use the ${periodLabel(current)} window.` : 'All dates, including spin-up. Scores can look better than the calibration window.'}
          </Text>
        </Group>
      )}
      <GaugePicker
        metrics={metrics.data}
        pair={pair}
        onChoose={(gauge) => update({ gauge, selected: null })}
        description="The scatter and the scores by period are of this gauge."
        testId="fit-gauge"
      />
      <SimpleGrid cols={{ base: 1, lg: 2 }} spacing="md">
        <Card
          title={pair ? `Observed vs simulated · ${subbasinName(pair)}` : 'Observed vs simulated'}
          description={`${thinnedNote(paired) ?? 'Each time step.'} Points on the dashed line are a perfect match.`}
          testId="fit-scatter"
        >
          <ScatterChart ctx={ctx} height={320} handle={handle} series={shown} gauge={pair && subbasinName(pair)} empty="No paired observed and simulated values yet." />
        </Card>
        <ScoresByPeriod pair={pair} />
      </SimpleGrid>
      <Card title="Scores by subbasin" testId="fit-card">
        {metrics.data ? <FitTable metrics={metrics.data} /> : metrics.isPending ? <Loading text="Loading scores…" /> : null}
      </Card>
      {balance && (
        <Card title="Water balance" testId="fit-water-balance">
          <Text size="sm">{balance}</Text>
        </Card>
      )}
      <Card title="Fit history" description="How the fit changed across recent runs, at the gauge each run was scored at." testId="fit-history-card">
        {history.isError ? (
          <Text size="sm" c="dimmed">
            No run history is available for this project yet.
          </Text>
        ) : (
          <FitHistory runs={history.data?.runs ?? []} names={gaugeNames} warning={history.data?.warning} />
        )}
      </Card>
    </Stack>
  );
}
