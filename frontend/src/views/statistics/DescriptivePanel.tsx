// Descriptive figures of one series and the histogram of its values.
import { memo } from 'react';

import { type DescriptiveAnswer, statisticsApi } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { barOption } from './charts';
import { binLabel, histogram } from './format';
import { Figures, PanelFrame, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';

const RUN_HINT = 'Select or enter at least 1 value.';

const FIGURES = [
  ['Count', 'count'],
  ['Mean', 'mean'],
  ['Median', 'median'],
  ['Std dev', 'std'],
  ['Min', 'min'],
  ['Max', 'max'],
  ['Q25', 'q25'],
  ['Q75', 'q75'],
  ['Skew', 'skew'],
  ['Kurtosis', 'kurtosis'],
] as const;

export function DescriptivePanel({ source, prefs, autoRun }: PanelProps) {
  const panel = usePanelRun<DescriptiveAnswer>({
    fallback: 'Descriptive statistics failed.',
    canRun: source.values.length >= 1,
    runHint: RUN_HINT,
    autoRun,
    request: () => statisticsApi.descriptiveStats({ data: source.values, timestamps: source.timestamps }),
  });
  return (
    <PanelFrame
      panel={panel}
      result={panel.result((answer) => ({
        title: 'Descriptive statistics',
        exportName: 'descriptive-statistics',
        body: <DescriptiveResult answer={answer} values={source.values} chartHeight={prefs.chartHeight} />,
      }))}
    />
  );
}

const DescriptiveResult = memo(function DescriptiveResult({ answer, values, chartHeight }: { answer: unknown; values: number[]; chartHeight: number }) {
  const palette = useChartPalette();
  const bins = histogram(values);
  return (
    <>
      <Figures items={FIGURES.map(([label, key]) => ({ label, value: isRecord(answer) ? answer[key] : undefined }))} />
      {bins.length > 0 && (
        <div>
          <SubTitle>Distribution</SubTitle>
          <EChart
            option={barOption(
              palette,
              bins.map((b) => binLabel(b, 1)),
              bins.map((b) => b.count),
              'Frequency',
              { x: 'Value', y: 'Count' },
            )}
            height={Math.max(200, chartHeight - 60)}
            label="Distribution of the values"
            testId="distribution-chart"
          />
        </div>
      )}
    </>
  );
});
