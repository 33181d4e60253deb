// Bootstrap confidence intervals: of a fit metric of the selected pair, or of a statistic
// of one series.
import { Paper, Select, SimpleGrid, Text, TextInput } from '@mantine/core';
import { memo } from 'react';

import { type BootstrapAnswer, statisticsApi } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { type IntervalFigures, intervalAxis, intervalFigures } from './answers';
import { barOption } from './charts';
import { binLabel, formatFour, histogram, isFiniteNumber } from './format';
import { PanelFrame, ResultList, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import type { UncertaintyPrefs } from './prefs';
import { blockLength, readCount, readNumber } from './requests';
import { alignedPoints } from './source';

const RUN_HINT = 'Need at least 2 values, or an observed/simulated pair for metric bootstrap.';
const METRICS = ['NSE', 'KGE', 'RMSE', 'PBIAS'];
const LEVELS = ['0.90', '0.95', '0.99'];

/** The level choice matching a stored level text ("0.9" is "0.90"). */
const levelChoice = (text: string) => LEVELS.find((l) => Number(l) === Number(text)) ?? null;

export function UncertaintyPanel({ source, pair, prefs, updatePrefs, autoRun }: PanelProps) {
  const options = prefs.uncertainty;
  const mode = pair ? options.mode : 'bootstrap';
  const metricMode = mode === 'model-bootstrap';
  const set = (change: Partial<UncertaintyPrefs>) => updatePrefs((p) => ({ ...p, uncertainty: { ...p.uncertainty, ...change } }));

  const common = {
    n_bootstrap: readCount(options.nBootstrap),
    confidence_level: readNumber(options.confidenceLevel),
    include_samples: true,
    block_length: blockLength(options.blockLength),
  };
  const panel = usePanelRun<BootstrapAnswer>({
    fallback: 'Failed to quantify uncertainty.',
    canRun: metricMode ? alignedPoints(pair) >= 2 : source.values.length >= 2,
    runHint: RUN_HINT,
    autoRun,
    request: () =>
      metricMode && pair
        ? statisticsApi.uncertaintyModelBootstrap({ observed: pair.observed, simulated: pair.simulated, timestamps: pair.timestamps, metric: options.metric, ...common })
        : statisticsApi.uncertaintyBootstrap({ data: source.values, method: options.bootstrapMethod, statistic: options.statistic, ...common }),
  });

  const controls = (
    <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }} spacing="md">
      {pair && (
        <Select
          label="Uncertainty mode"
          data={[
            { value: 'model-bootstrap', label: 'Observed/simulated metric bootstrap' },
            { value: 'bootstrap', label: 'Single-series bootstrap' },
          ]}
          value={mode}
          allowDeselect={false}
          onChange={(v) => v && set({ mode: v })}
        />
      )}
      {metricMode ? (
        <Select label="Metric" data={METRICS} value={options.metric} allowDeselect={false} onChange={(v) => v && set({ metric: v })} />
      ) : (
        <>
          <Select
            label="Bootstrap method"
            data={[
              { value: 'percentile', label: 'Percentile' },
              { value: 'bca', label: 'BCa' },
            ]}
            value={options.bootstrapMethod}
            allowDeselect={false}
            onChange={(v) => v && set({ bootstrapMethod: v })}
          />
          <Select
            label="Statistic"
            data={[
              { value: 'mean', label: 'Mean' },
              { value: 'median', label: 'Median' },
              { value: 'std', label: 'Standard deviation' },
            ]}
            value={options.statistic}
            allowDeselect={false}
            onChange={(v) => v && set({ statistic: v })}
          />
        </>
      )}
      <TextInput label="Bootstrap samples" placeholder="1000" value={options.nBootstrap} onChange={(e) => set({ nBootstrap: e.currentTarget.value })} />
      <TextInput
        label="Block length"
        placeholder="30"
        description="Consecutive time steps resampled together, so autocorrelated daily data isn't treated as independent. Use 1 for independent values."
        value={options.blockLength}
        onChange={(e) => set({ blockLength: e.currentTarget.value })}
      />
      <Select label="Confidence level" data={LEVELS} value={levelChoice(options.confidenceLevel)} allowDeselect={false} onChange={(v) => v && set({ confidenceLevel: v })} />
    </SimpleGrid>
  );

  return (
    <PanelFrame
      panel={panel}
      options={controls}
      result={panel.result((answer) => ({ title: 'Uncertainty results', exportName: 'uncertainty-analysis', body: <UncertaintyResult answer={answer} chartHeight={prefs.chartHeight} /> }))}
    />
  );
}

function IntervalCard({ figures }: { figures: IntervalFigures }) {
  const { min, max, ticks } = intervalAxis(figures.lower, figures.upper, figures.estimate);
  const at = (v: number) => `${((v - min) / (max - min)) * 100}%`;
  return (
    <Paper withBorder p="md" radius="md" data-testid="interval-card">
      <Text fw={600} size="sm" mb="sm">
        {figures.title}
      </Text>
      <div className="interval-axis" aria-hidden>
        <div className="interval-range" style={{ left: at(figures.lower), width: `calc(${at(figures.upper)} - ${at(figures.lower)})` }} />
        <div className="interval-estimate" style={{ left: at(figures.estimate) }} />
        {ticks.map((t, i) => (
          <span key={i} className="interval-tick" style={{ left: at(t) }}>
            {t.toPrecision(3)}
          </span>
        ))}
      </div>
      <SimpleGrid cols={3}>
        {(
          [
            ['Lower', figures.lower],
            ['Estimate', figures.estimate],
            ['Upper', figures.upper],
          ] as const
        ).map(([label, value]) => (
          <div key={label}>
            <Text size="xs" c="dimmed">
              {label}
            </Text>
            <Text fw={600} ff="monospace">
              {formatFour(value)}
            </Text>
          </div>
        ))}
      </SimpleGrid>
    </Paper>
  );
}

const UncertaintyResult = memo(function UncertaintyResult({ answer, chartHeight }: { answer: unknown; chartHeight: number }) {
  const palette = useChartPalette();
  if (!isRecord(answer)) return null;
  const figures = intervalFigures(answer);
  const samples = Array.isArray(answer.bootstrap_samples) ? answer.bootstrap_samples.filter(isFiniteNumber) : [];
  const bins = histogram(samples);
  return (
    <>
      {figures && <IntervalCard figures={figures} />}
      {bins.length > 0 && (
        <div>
          <SubTitle>Bootstrap sample distribution</SubTitle>
          <EChart
            option={barOption(palette, bins.map((b) => binLabel(b, 2)), bins.map((b) => b.count), 'Bootstrap samples')}
            height={chartHeight}
            label="Bootstrap sample distribution"
            testId="bootstrap-chart"
          />
        </div>
      )}
      <ResultList answer={answer} exclude={['timestamps', 'statistics', 'confidence_interval', 'bootstrap_samples']} />
    </>
  );
});
