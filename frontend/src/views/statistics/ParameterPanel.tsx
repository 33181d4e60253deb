// Where a calibration's search went: per-parameter spread and the correlation matrix of
// the values it tried.
import { type ParameterUncertaintyAnswer, statisticsApi } from '../../api/statistics';
import { memo } from 'react';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { correlationOption } from './charts';
import { PanelFrame, ResultList, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import { SessionField } from './SessionField';

const RUN_HINT = 'Select a calibration session with parameter history.';

export function ParameterPanel(props: PanelProps) {
  const { projectId, prefs, autoRun, calibrationId } = props;
  const panel = usePanelRun<ParameterUncertaintyAnswer>({
    fallback: 'Parameter uncertainty analysis failed.',
    canRun: Boolean(calibrationId),
    runHint: RUN_HINT,
    autoRun,
    request: () => statisticsApi.parameterUncertainty({ project_id: projectId, calibration_id: calibrationId ?? '' }),
  });
  return (
    <PanelFrame
      panel={panel}
      options={<SessionField {...props} startLabel="Start calibration" startTail=" to analyze parameter uncertainty." />}
      result={panel.result((answer) => ({
        title: 'Calibration trajectory statistics',
        badge: 'Values the search visited, not a posterior',
        exportName: 'parameter-uncertainty',
        body: <ParameterResult answer={answer} chartHeight={prefs.chartHeight} />,
      }))}
    />
  );
}

const ParameterResult = memo(function ParameterResult({ answer, chartHeight }: { answer: unknown; chartHeight: number }) {
  const palette = useChartPalette();
  if (!isRecord(answer)) return null;
  const names = Array.isArray(answer.parameter_names) ? answer.parameter_names.map(String) : [];
  const matrix = Array.isArray(answer.correlation_matrix) ? answer.correlation_matrix.map((row) => (Array.isArray(row) ? row : [])) : [];
  const parameters = isRecord(answer.parameters) ? answer.parameters : {};
  return (
    <>
      {names.length > 0 && (
        <div>
          <SubTitle>Parameter correlation</SubTitle>
          <EChart
            option={correlationOption(palette, names, matrix)}
            height={Math.max(chartHeight, 60 + names.length * 36)}
            label="Parameter correlation"
            testId="correlation-chart"
          />
        </div>
      )}
      {Object.entries(parameters).map(([name, stats]) => (
        <ResultList key={name} title={name} answer={stats} />
      ))}
    </>
  );
});
