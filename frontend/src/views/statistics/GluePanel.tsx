// GLUE over the runs a calibration already made: the behavioural share by a metric, its
// parameter ranges and its likelihoods.
import { Select, SimpleGrid, Table } from '@mantine/core';
import { memo } from 'react';

import { type GlueAnswer, statisticsApi } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { barOption } from './charts';
import { formatParameter, isFiniteNumber } from './format';
import { PanelFrame, ResultList, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import { KEEP_FRACTIONS } from './prefs';
import { SessionField } from './SessionField';

const METRICS = ['NSE', 'KGE', 'RMSE', 'PBIAS'];

export function GluePanel(props: PanelProps) {
  const { projectId, pair, prefs, updatePrefs, autoRun, calibrationId } = props;
  const options = prefs.glue;
  const canRun = Boolean(calibrationId);
  const set = (change: Partial<typeof options>) => updatePrefs((p) => ({ ...p, glue: { ...p.glue, ...change } }));
  const panel = usePanelRun<GlueAnswer>({
    fallback: 'GLUE analysis failed.',
    canRun,
    runHint: 'GLUE requires a calibration session with parameter history.',
    problem: canRun ? null : 'Select a calibration session. GLUE needs real parameter sets from calibration history.',
    autoRun,
    request: () =>
      statisticsApi.glueFromCalibration({
        project_id: projectId,
        calibration_id: calibrationId ?? '',
        metric: options.metric,
        keep_fraction: Number(options.keepFraction),
        ...(pair ? { observed: pair.observed, simulated: pair.simulated, timestamps: pair.timestamps } : {}),
      }),
  });

  const controls = (
    <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="md">
      <SessionField {...props} startLabel="Start a calibration" startTail=" to run GLUE on real parameter sets." />
      <Select label="Metric" data={METRICS} value={options.metric} allowDeselect={false} onChange={(v) => v && set({ metric: v })} />
      <Select
        label="Behavioural runs"
        description="The best-scoring share of the calibration's runs, by the metric above."
        data={KEEP_FRACTIONS.map((f) => ({ value: f, label: `Best ${Math.round(Number(f) * 100)}%` }))}
        value={options.keepFraction}
        allowDeselect={false}
        onChange={(v) => v && set({ keepFraction: v })}
      />
    </SimpleGrid>
  );

  return (
    <PanelFrame
      panel={panel}
      options={controls}
      result={panel.result((answer) => ({ title: 'GLUE results', badge: 'Calibration ensemble', exportName: 'glue-analysis', body: <GlueResult answer={answer} chartHeight={prefs.chartHeight} /> }))}
    />
  );
}

const GlueResult = memo(function GlueResult({ answer, chartHeight }: { answer: unknown; chartHeight: number }) {
  const palette = useChartPalette();
  if (!isRecord(answer)) return null;
  const range = isRecord(answer.likelihood_range) ? answer.likelihood_range : {};
  const bars = (['min', 'mean', 'max'] as const).map((k) => (isFiniteNumber(range[k]) ? range[k] : 0));
  const rows = Array.isArray(answer.parameter_ranges) ? answer.parameter_ranges.filter(isRecord) : [];
  return (
    <>
      <div>
        <SubTitle>Likelihood</SubTitle>
        <EChart option={barOption(palette, ['Min', 'Mean', 'Max'], bars, 'Likelihood')} height={Math.max(200, chartHeight - 60)} label="Likelihood" testId="likelihood-chart" />
      </div>
      <ResultList answer={answer} exclude={['parameter_names', 'parameter_ranges']} />
      <div>
        <SubTitle description="The spread of each parameter across the runs kept, and its value in the best run.">Behavioural parameter ranges</SubTitle>
        <Table striped withTableBorder fz="sm" mt={6} data-testid="parameter-ranges">
          <Table.Thead>
            <Table.Tr>
              {['Parameter', 'Min', 'Mean', 'Max', 'Best run'].map((h) => (
                <Table.Th key={h}>{h}</Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((row, i) => (
              <Table.Tr key={`${String(row.name)}-${i}`}>
                <Table.Td ff="monospace">{String(row.name ?? '')}</Table.Td>
                <Table.Td>{formatParameter(row.min)}</Table.Td>
                <Table.Td>{formatParameter(row.mean)}</Table.Td>
                <Table.Td>{formatParameter(row.max)}</Table.Td>
                <Table.Td>{formatParameter(row.best)}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </div>
    </>
  );
});
