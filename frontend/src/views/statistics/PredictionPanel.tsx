// Prediction bands around the simulated flow from the model's own errors by flow class,
// and how often the observations fall inside them.
import { SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { memo } from 'react';

import { type PredictionAnswer, statisticsApi } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { coverageRows, intervalSeries } from './answers';
import { predictionOption } from './charts';
import { PanelFrame, ResultList, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import type { PredictionPrefs } from './prefs';
import { predictionLevels } from './requests';
import { type AnalysisPair, alignedPoints } from './source';

const RUN_HINT = 'Select an observed/simulated pair with at least 5 aligned points.';
const SOURCE_NAMES: Record<string, string> = { relative_residuals: 'Model errors by flow class' };

export function PredictionPanel({ projectId, pair, prefs, updatePrefs, autoRun, calibrationId }: PanelProps) {
  const options = prefs.prediction;
  const set = (change: Partial<PredictionPrefs>) => updatePrefs((p) => ({ ...p, prediction: { ...p.prediction, ...change } }));
  const panel = usePanelRun<PredictionAnswer>({
    fallback: 'Prediction interval analysis failed.',
    canRun: pair !== undefined,
    runHint: RUN_HINT,
    problem: alignedPoints(pair) < 5 ? RUN_HINT : null,
    autoRun,
    request: () =>
      statisticsApi.ensemblePredictionIntervals({
        project_id: projectId,
        observed: pair!.observed,
        simulated: pair!.simulated,
        timestamps: pair!.timestamps,
        source: 'bootstrap',
        ...(calibrationId ? { calibration_id: calibrationId } : {}),
        confidence_levels: predictionLevels(options.lowerLevel, options.upperLevel),
      }),
  });

  const controls = (
    <Stack gap="sm">
      <div>
        <Text size="sm" fw={500}>
          Method
        </Text>
        <Text size="sm">Model errors by flow class</Text>
        <Text size="xs" c="dimmed">
          Scales the simulated flow by the model&apos;s own errors, taken as ratios separately for low, middle and high flows, so the band widens as flow rises
          and never goes below zero.
        </Text>
      </div>
      <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="md">
        <TextInput label="Lower quantile" placeholder="0.05" value={options.lowerLevel} onChange={(e) => set({ lowerLevel: e.currentTarget.value })} />
        <TextInput label="Upper quantile" placeholder="0.95" value={options.upperLevel} onChange={(e) => set({ upperLevel: e.currentTarget.value })} />
      </SimpleGrid>
      <Text size="xs" c="dimmed">
        Quantile bounds become a central band, e.g. 0.05 to 0.95 is 90%.
      </Text>
    </Stack>
  );

  const sourceName = (answer: unknown) => (isRecord(answer) && typeof answer.source === 'string' ? (SOURCE_NAMES[answer.source] ?? answer.source) : undefined);
  return (
    <PanelFrame
      panel={panel}
      options={controls}
      result={panel.result((answer) =>
        pair
          ? {
              title: 'Prediction interval results',
              badge: sourceName(answer),
              exportName: 'prediction-intervals',
              body: <PredictionResult answer={answer} pair={pair} chartHeight={prefs.chartHeight} />,
            }
          : undefined,
      )}
    />
  );
}

const PredictionResult = memo(function PredictionResult({ answer, pair, chartHeight }: { answer: unknown; pair: AnalysisPair; chartHeight: number }) {
  const palette = useChartPalette();
  if (!isRecord(answer)) return null;
  const length = pair.simulated.length;
  const rows = coverageRows(answer);
  return (
    <>
      <EChart
        option={predictionOption(palette, pair.timestamps.slice(0, length), pair.observed.slice(0, length), pair.simulated, intervalSeries(answer.intervals, length))}
        height={chartHeight}
        label="Observed and simulated flow with prediction bands"
        testId="prediction-chart"
      />
      {rows.length > 0 && (
        <div>
          <SubTitle description={typeof answer.note === 'string' ? answer.note : undefined}>How often observations fall inside</SubTitle>
          <Table striped withTableBorder fz="sm" mt={6} data-testid="coverage-table">
            <Table.Tbody>
              {rows.map((r) => (
                <Table.Tr key={r.label}>
                  <Table.Th fw={500}>{r.label}</Table.Th>
                  <Table.Td>{r.share}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </div>
      )}
      <ResultList answer={answer} exclude={['intervals', 'median', 'mean', 'std', 'note', 'source', 'flow_class_edges', 'flow_class_labels']} />
    </>
  );
});
