// The Hydrographs view: the latest run's banner, the results or why there are none, and the
// chart card with its chart types and controls.
import { Alert, Anchor, Group, Stack, Table, Text } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { useEffect } from 'react';
import { Link } from 'react-router';

import type { HydrographSeries, MetricsAnswer } from '../../api/results';
import { projectPath } from '../../lib/projectPages';
import { ChartCard } from './ChartCard';
import { WarmUpChart } from './charts/TimeSeriesChart';
import { ensimOutput } from './checks';
import { Card, EmptyState, LoadError, Loading } from './parts';
import { useHydrographs, useIntegrity, useMetrics, useRunHistory, useRunList, useSeriesCatalogue } from './queries';
import { useResultsPage } from './ResultsContext';
import { openingSelection, shownPair } from './gauges';
import { reconcileSelection } from './series';
import { latestFailure, latestRunBanner } from './texts';

const NO_SERIES: HydrographSeries[] = [];

export function HydrographsView() {
  const { projectId, state, update, periods, periodsReady, runPath, chart: ctx, calibratedGauge } = useResultsPage();
  const hydrographs = useHydrographs(projectId);
  const runs = useRunList(projectId);
  const history = useRunHistory(projectId);
  const metrics = useMetrics(projectId, state.period, periods.length > 0, periodsReady);
  const series = hydrographs.data ?? NO_SERIES;
  const catalogue = useSeriesCatalogue(projectId, hydrographs.isSuccess && series.length === 0);
  const integrity = useIntegrity(projectId);
  const ensim = hydrographs.isSuccess ? ensimOutput(integrity.data, series.length) : null;

  const pair = shownPair(metrics.data, state.gauge, calibratedGauge ?? null);
  // The first selection waits for the scores and the calibrations, which name the gauge it is of.
  const choosing = state.selected === null && (metrics.isPending || calibratedGauge === undefined) && series.length > 0;

  // The first selection, and after a reload the selection kept up with the new series.
  useEffect(() => {
    if (!hydrographs.data) return;
    const variables = hydrographs.data.map((s) => s.variable);
    if (state.selected === null) {
      if (!metrics.isPending && calibratedGauge !== undefined) update({ selected: openingSelection(hydrographs.data, pair), known: variables });
    } else if (variables.join('\u0000') !== state.known.join('\u0000')) {
      update({ selected: reconcileSelection(state.selected, state.known.map((variable) => ({ variable })), hydrographs.data), known: variables });
    }
  }, [hydrographs.data, state.selected, metrics.isPending, calibratedGauge, pair]);

  if (hydrographs.isPending || choosing) {
    return (
      <>
        <Loading text="Loading results…" />
        <WarmUpChart ctx={ctx} />
      </>
    );
  }
  const hasResults = series.length > 0 || (catalogue.data?.series.length ?? 0) > 0 || (history.data?.runs?.length ?? 0) > 0;
  const banner = latestRunBanner(runs.data ?? [], hasResults);
  return (
    <Stack gap="md" p="md">
      {banner && (
        <Alert color="yellow" variant="light" icon={<IconAlertTriangle size={16} />} data-testid="latest-run-banner">
          <Group gap="xs" justify="space-between" wrap="nowrap">
            <Text size="sm">{banner}</Text>
            <Anchor component={Link} to={runPath} size="sm">
              Go to Run
            </Anchor>
          </Group>
        </Alert>
      )}
      {hydrographs.isError && <LoadError what="hydrograph data" error={hydrographs.error} />}
      {metrics.isError && <LoadError what="performance metrics" error={metrics.error} />}
      {ensim ? (
        <EmptyState
          testId="ensim-output"
          title={ensim.title}
          text={ensim.text}
          links={[
            { label: 'Open the model files', to: projectPath(projectId, '/config') },
            { label: 'Go to Run', to: runPath },
          ]}
        />
      ) : hasResults ? (
        <ChartCard series={series} metrics={metrics.data} catalogueAnswer={catalogue.data} pair={pair} />
      ) : (
        !hydrographs.isError && <NoResults metrics={metrics.data} failed={latestFailure(runs.data ?? []) !== undefined} runPath={runPath} />
      )}
    </Stack>
  );
}

export function RavenScores({ metrics }: { metrics: MetricsAnswer }) {
  const file = metrics.diagnostics_file || 'Diagnostics.csv';
  return (
    <Card title="Scores from Raven" description={`Hydrograph output is turned off (:SuppressOutput), so there are no charts. These scores come from ${file}.`} testId="raven-scores">
      <Table striped withTableBorder fz="sm">
        <Table.Tbody>
          {metrics.metrics.map((m) => (
            <Table.Tr key={m.name}>
              <Table.Th fw={500}>{m.name}</Table.Th>
              <Table.Td>{m.description}</Table.Td>
              <Table.Td ff="monospace">{typeof m.value === 'number' ? m.value.toFixed(4) : '—'}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Card>
  );
}

function NoResults({ metrics, failed, runPath }: { metrics: MetricsAnswer | undefined; failed: boolean; runPath: string }) {
  if (metrics?.source === 'raven_diagnostics') return <RavenScores metrics={metrics} />;
  return (
    <EmptyState
      testId="no-results"
      title={failed ? 'No successful results yet' : 'No results available'}
      text={
        failed
          ? 'The last model run did not produce usable results. Review the ERROR on the Run page, then re-run.'
          : 'Start a model run from the Run page to generate hydrographs and diagnostics.'
      }
      links={[{ label: 'Go to Run', to: runPath }]}
    />
  );
}
