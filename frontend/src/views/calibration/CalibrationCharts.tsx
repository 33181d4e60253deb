// The convergence of a calibration (each run's objective and the best so far) and how its
// parameters moved within the range the search tried.
import { SegmentedControl, Text } from '@mantine/core';
import { useCallback, useMemo, useRef, useState } from 'react';

import { type ChartInstance, EChart, useChartPalette } from '../../components/charts/EChart';
import { lineShape, styledAxis, styledGrid, styledLegend, styledTooltip } from '../../components/charts/chartPrefs';
import { useChartStyle } from '../../components/charts/useChartStyle';
import {
  axisDecimals,
  bestParametersSoFar,
  bestSoFar,
  clippingNote,
  convergenceRange,
  type Evaluation,
  evolutionKeys,
  evolutionValue,
} from './calibration';

const CHART_HEIGHT = 260;

export function ConvergenceChart({ evaluations, objective }: { evaluations: readonly Evaluation[]; objective: string | null }) {
  const palette = useChartPalette();
  const { style } = useChartStyle();
  const scored = useMemo(() => evaluations.filter((e) => e.objective !== null), [evaluations]);
  const values = scored.map((e) => e.objective!);
  const best = bestSoFar(objective, values);
  const range = convergenceRange(values, best);
  const option = useMemo(() => {
    const format = (v: number) => v.toFixed(axisDecimals(range ? Math.max(Math.abs(range.min), Math.abs(range.max)) : v));
    return {
      animation: false,
      color: [palette.series(0), palette.series(1)],
      legend: styledLegend(palette, style),
      tooltip: styledTooltip(palette, style, 'axis'),
      grid: styledGrid(style),
      xAxis: { type: 'value', minInterval: 1, ...styledAxis(palette, style, 'x', { name: 'Run' }) },
      yAxis: (() => {
        const axis = styledAxis(palette, style, 'y', { name: objective ?? 'Objective', formatter: format });
        // The padded bounds are no round numbers; their labels would crowd the ticks beside them.
        return { type: 'value', scale: true, min: range?.min, max: range?.max, ...axis, axisLabel: { ...axis.axisLabel, showMinLabel: false, showMaxLabel: false } };
      })(),
      series: [
        {
          name: objective ? `${objective} each run` : 'Each run',
          type: 'scatter',
          clip: true,
          symbolSize: Math.max(4, style.pointSize + 3),
          data: scored.map((e) => [e.iteration, e.objective]),
        },
        { name: 'Best so far', type: 'line', ...lineShape(style), smooth: false, step: 'end', showSymbol: false, symbol: 'none', data: scored.map((e, i) => [e.iteration, best[i]]) },
      ],
    };
  }, [scored, best, range, palette, style, objective]);

  if (scored.length === 0) {
    return (
      <Text size="sm" c="dimmed" data-testid="convergence-waiting">
        Waiting for evaluations…
      </Text>
    );
  }
  const note = clippingNote(range?.clipped ?? 0);
  return (
    <div data-testid="convergence-chart" data-points={scored.length}>
      <EChart option={option} height={CHART_HEIGHT} label="Convergence" />
      {note && (
        <Text size="xs" c="dimmed" mt={4}>
          {note}
        </Text>
      )}
    </div>
  );
}

export function ParameterEvolutionChart({ evaluations, objective, modes }: { evaluations: readonly Evaluation[]; objective: string | null; modes: Record<string, unknown> }) {
  const palette = useChartPalette();
  const { style } = useChartStyle();
  const [view, setView] = useState<'best' | 'every'>('best');
  // Lines hidden from the legend stay hidden when new evaluations arrive.
  const hidden = useRef<Record<string, boolean>>({});
  const points = useMemo(() => (view === 'best' ? bestParametersSoFar(objective, evaluations) : evaluations), [view, objective, evaluations]);
  const keys = useMemo(() => evolutionKeys(evaluations, modes), [evaluations, modes]);
  const option = useMemo(() => {
    const series = keys.map(({ key, label }, i) => {
      const values = points.map((e) => evolutionValue(e, key));
      const finite = values.filter((v): v is number => v !== null);
      const lo = Math.min(...finite);
      const hi = Math.max(...finite);
      const share = (v: number) => (hi > lo ? ((v - lo) / (hi - lo)) * 100 : 50);
      return {
        name: label,
        type: 'line',
        ...lineShape(style),
        // The best values only change at a new best, so they are drawn as steps.
        ...(view === 'best' ? { smooth: false, step: 'end' } : {}),
        showSymbol: false,
        symbol: 'none',
        color: palette.series(i),
        data: points.map((e, j) => {
          const v = values[j];
          return v === null || v === undefined ? [e.iteration, null] : { value: [e.iteration, share(v)], real: v };
        }),
      };
    });
    return {
      animation: false,
      legend: { ...styledLegend(palette, style), selected: { ...hidden.current } },
      tooltip: {
        ...styledTooltip(palette, style, 'axis'),
        formatter: (items: { seriesName: string; marker: string; data: { real?: number } | unknown[] }[]) =>
          items
            .map((item) => {
              const real = !Array.isArray(item.data) ? item.data.real : undefined;
              return `${item.marker}${item.seriesName}: ${real === undefined ? '\u2014' : Number(real.toPrecision(6))}`;
            })
            .join('<br/>'),
      },
      grid: styledGrid(style),
      xAxis: { type: 'value', minInterval: 1, ...styledAxis(palette, style, 'x', { name: 'Run' }) },
      yAxis: { type: 'value', min: 0, max: 100, ...styledAxis(palette, style, 'y', { name: 'Of range tried', formatter: (v: number) => `${v}%` }) },
      series,
    };
  }, [keys, points, palette, style, view]);
  const onReady = useCallback((chart: ChartInstance | null) => {
    chart?.on('legendselectchanged', (event) => {
      const { selected } = event as { selected: Record<string, boolean> };
      hidden.current = { ...selected };
    });
  }, []);

  if (keys.length === 0) return null;
  return (
    <div data-testid="parameter-evolution-chart">
      <SegmentedControl
        size="xs"
        mb="xs"
        value={view}
        onChange={(v) => setView(v === 'every' ? 'every' : 'best')}
        data={[
          { value: 'best', label: 'Best so far' },
          { value: 'every', label: 'Every run' },
        ]}
      />
      <EChart option={option} height={CHART_HEIGHT} label="Parameter evolution" onReady={onReady} />
    </div>
  );
}
