// Fit metrics of the selected pair, recomputed on the server, with the pair's own
// observed-against-simulated scatter.
import { Anchor, Text } from '@mantine/core';
import { Link } from 'react-router';
import { memo } from 'react';

import { type PerformanceAnswer, statisticsApi } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { projectPath } from '../../lib/projectPages';
import { isRecord } from '../../lib/storage';
import { scatterOption } from './charts';
import { formatFour, isFiniteNumber } from './format';
import { Figures, PanelFrame, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import { type AnalysisPair, alignedPoints } from './source';

const RUN_HINT = 'Select an observed/simulated pair with at least 2 aligned points.';
const METRICS = ['NSE', 'KGE', 'RMSE', 'PBIAS', 'R2', 'Correlation'];

export function PerformancePanel({ projectId, pair, prefs, autoRun }: PanelProps) {
  const panel = usePanelRun<PerformanceAnswer>({
    fallback: 'Performance summary failed.',
    canRun: alignedPoints(pair) >= 2,
    runHint: RUN_HINT,
    autoRun,
    request: () => statisticsApi.performanceSummary({ observed: pair!.observed, simulated: pair!.simulated, timestamps: pair!.timestamps }),
  });

  const resultsLink = (
    <Anchor component={Link} to={projectPath(projectId, '/results')} size="sm">
      Results
    </Anchor>
  );
  const summary = pair ? (
    <>Recomputed from the selected pair. Run-window KGE and NSE from Diagnostics.csv are on {resultsLink}.</>
  ) : (
    'Select an observed/simulated pair from project data.'
  );
  return (
    <PanelFrame
      panel={panel}
      summary={summary}
      result={panel.result((answer) => ({
        title: 'Performance summary',
        exportName: 'performance-summary',
        body: <PerformanceResult answer={answer} pair={pair} projectId={projectId} chartHeight={prefs.chartHeight} />,
      }))}
    />
  );
}

const PerformanceResult = memo(function PerformanceResult({ answer, pair, projectId, chartHeight }: { answer: unknown; pair: AnalysisPair | undefined; projectId: string; chartHeight: number }) {
  const palette = useChartPalette();
  const metrics = isRecord(answer) && isRecord(answer.metrics) ? answer.metrics : {};
  const shown = METRICS.filter((m) => m in metrics).map((m) => ({ label: m, value: metrics[m] }));
  const nse = metrics.NSE;
  return (
    <>
      <Figures items={shown} format={formatFour} />
      {isFiniteNumber(nse) && nse < 0.5 && (
        <Text size="sm" data-testid="nse-note">
          NSE is below 0.5. Review{' '}
          <Anchor component={Link} to={projectPath(projectId, '/results')} size="sm">
            Results
          </Anchor>{' '}
          or{' '}
          <Anchor component={Link} to={projectPath(projectId, '/calibration')} size="sm">
            Calibration
          </Anchor>
          .
        </Text>
      )}
      {pair && pair.observed.length > 0 && (
        <div>
          <SubTitle>Observed against simulated</SubTitle>
          <EChart
            option={scatterOption(palette, pair.observed, pair.simulated)}
            height={chartHeight}
            renderer="canvas"
            label="Observed against simulated"
            testId="performance-scatter"
          />
        </div>
      )}
    </>
  );
});
