// The ECharts options of the Statistics view's charts.
import { bandSeries } from '../../components/charts/bandSeries';
import { axisStyle, baseOption, type ChartPalette } from '../../components/charts/chartStyle';
import type { ChartOption } from '../../components/charts/EChart';
import { isFiniteNumber } from './format';

const RETURN_PERIOD_TICKS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];

/** The standard ticks that fall inside the periods shown. */
export function returnPeriodTicks(periods: readonly number[]): number[] {
  const shown = periods.filter((p) => isFiniteNumber(p) && p > 0);
  if (shown.length === 0) return [];
  const min = Math.min(...shown);
  const max = Math.max(...shown);
  return RETURN_PERIOD_TICKS.filter((t) => t >= min && t <= max);
}

export interface CurvePoint {
  period: number;
  value: number;
  lower?: number | null;
  upper?: number | null;
}

export function returnLevelOption(
  palette: ChartPalette,
  curve: readonly CurvePoint[],
  observed: readonly { period: number; value: number }[],
  curveName: string,
  extremesName: string,
  unit?: string,
): ChartOption {
  const periods = [...curve.map((p) => p.period), ...observed.map((p) => p.period)].filter((p) => isFiniteNumber(p) && p > 0);
  const ticks = returnPeriodTicks(periods);
  const band = curve.filter((p) => isFiniteNumber(p.lower) && isFiniteNumber(p.upper)).map((p) => [p.period, p.lower!, p.upper!] as [number, number, number]);
  const x = axisStyle(palette, 'Return period (years)');
  const base = baseOption(palette);
  return {
    ...base,
    tooltip: { ...base.tooltip, trigger: 'item' },
    xAxis: {
      ...x,
      type: 'log',
      logBase: 10,
      min: periods.length ? Math.min(...periods) : 1,
      max: periods.length ? Math.max(...periods) : 1000,
      axisLabel: { ...x.axisLabel, customValues: ticks, formatter: (v: number) => String(v) },
      axisTick: { ...x.axisTick, customValues: ticks },
      splitLine: { show: false },
    },
    yAxis: { ...axisStyle(palette, unit ? `Return level (${unit})` : 'Return level'), type: 'value', scale: true, nameGap: 44 },
    grid: { ...base.grid, left: 64 },
    series: [
      ...(band.length >= 2 ? [bandSeries('90% interval', band, palette.series(0))] : []),
      {
        type: 'line',
        name: curveName,
        data: curve.map((p) => [p.period, p.value]),
        showSymbol: false,
        lineStyle: { width: 2, color: palette.series(0) },
        itemStyle: { color: palette.series(0) },
        z: 3,
      },
      {
        type: 'scatter',
        name: extremesName,
        data: observed.map((p) => [p.period, p.value]),
        symbolSize: 6,
        itemStyle: { color: palette.observed },
        z: 4,
      },
    ],
  };
}

export function trendOption(palette: ChartPalette, labels: string[], values: number[], seriesName: string, sen: number[] | undefined): ChartOption {
  const base = baseOption(palette);
  return {
    ...base,
    tooltip: { ...base.tooltip, trigger: 'axis' },
    xAxis: { ...axisStyle(palette), type: 'category', data: labels, splitLine: { show: false } },
    yAxis: { ...axisStyle(palette), type: 'value', scale: true },
    series: [
      { type: 'line', name: seriesName, data: values, showSymbol: values.length <= 120, lineStyle: { color: palette.series(0) }, itemStyle: { color: palette.series(0) } },
      ...(sen
        ? [{ type: 'line', name: "Sen's trend", data: sen, showSymbol: false, lineStyle: { type: 'dashed', width: 2, color: palette.series(1) }, itemStyle: { color: palette.series(1) } }]
        : []),
    ],
  };
}

export function barOption(
  palette: ChartPalette,
  categories: string[],
  values: number[],
  seriesName: string,
  axes: { x?: string; y?: string } = {},
): ChartOption {
  const base = baseOption(palette);
  return {
    ...base,
    legend: { show: false },
    tooltip: { ...base.tooltip, trigger: 'axis' },
    xAxis: { ...axisStyle(palette, axes.x), type: 'category', data: categories, axisLabel: { color: palette.tick, hideOverlap: true }, splitLine: { show: false } },
    yAxis: { ...axisStyle(palette, axes.y), type: 'value', nameGap: 40 },
    grid: { ...base.grid, top: 16 },
    series: [{ type: 'bar', name: seriesName, data: values, itemStyle: { color: palette.series(0) } }],
  };
}

export interface PredictionSeries {
  lines: { name: string; values: number[] }[];
  bands: { name: string; lower: number[]; upper: number[] }[];
}

export function predictionOption(palette: ChartPalette, timestamps: string[], observed: number[], simulated: number[], extra: PredictionSeries): ChartOption {
  const base = baseOption(palette);
  const line = (name: string, data: number[], color: string, width = 1.2) => ({
    type: 'line',
    name,
    data,
    showSymbol: false,
    sampling: 'lttb',
    lineStyle: { width, color },
    itemStyle: { color },
    z: 3,
  });
  return {
    ...base,
    tooltip: { ...base.tooltip, trigger: 'axis' },
    xAxis: { ...axisStyle(palette), type: 'category', data: timestamps, splitLine: { show: false } },
    yAxis: { ...axisStyle(palette), type: 'value', scale: true },
    series: [
      ...extra.bands.map((b, i) =>
        bandSeries(
          b.name,
          b.lower.map((lo, k) => [k, lo, b.upper[k] ?? lo] as [number, number, number]),
          palette.series(1 + i),
        ),
      ),
      line('Observed', observed, palette.observed),
      line('Simulated', simulated, palette.series(0), 1.6),
      ...extra.lines.map((l, i) => line(l.name, l.values, palette.series(2 + i))),
    ],
  };
}

export function correlationOption(palette: ChartPalette, names: string[], matrix: unknown[][]): ChartOption {
  const base = baseOption(palette);
  const cells: [number, number, number | null][] = [];
  names.forEach((_, i) =>
    names.forEach((__, j) => {
      const v = matrix[i]?.[j];
      cells.push([j, i, isFiniteNumber(v) ? Math.round(v * 1000) / 1000 : null]);
    }),
  );
  const axis = (inverse: boolean) => ({ ...axisStyle(palette), type: 'category', data: names, inverse, splitArea: { show: false }, splitLine: { show: false } });
  return {
    ...base,
    legend: { show: false },
    tooltip: { ...base.tooltip, trigger: 'item' },
    grid: { left: 110, right: 80, top: 16, bottom: 70 },
    xAxis: { ...axis(false), axisLabel: { color: palette.tick, rotate: 30 } },
    yAxis: axis(true),
    visualMap: {
      min: -1,
      max: 1,
      calculable: false,
      text: ['1', '−1'],
      orient: 'vertical',
      right: 8,
      top: 'middle',
      textStyle: { color: palette.tick },
      inRange: { color: [palette.series(1), palette.grid, palette.series(0)] },
    },
    series: [{ type: 'heatmap', name: 'Parameter correlation', data: cells, label: { show: names.length <= 8, fontSize: 10 } }],
  };
}

export function scatterOption(palette: ChartPalette, observed: number[], simulated: number[]): ChartOption {
  const base = baseOption(palette);
  const n = Math.min(observed.length, simulated.length);
  const points: [number, number][] = [];
  let low = Infinity;
  let high = -Infinity;
  for (let i = 0; i < n; i += 1) {
    const o = observed[i]!;
    const s = simulated[i]!;
    points.push([o, s]);
    low = Math.min(low, o, s);
    high = Math.max(high, o, s);
  }
  const hasRange = Number.isFinite(low) && Number.isFinite(high);
  return {
    ...base,
    legend: { show: false },
    tooltip: { ...base.tooltip, trigger: 'item' },
    xAxis: { ...axisStyle(palette, 'Observed'), type: 'value', scale: true },
    yAxis: { ...axisStyle(palette, 'Simulated'), type: 'value', scale: true, nameGap: 44 },
    grid: { ...base.grid, left: 64, top: 16 },
    series: [
      { type: 'scatter', name: 'Observed against simulated', data: points, symbolSize: 3, large: points.length > 2000, itemStyle: { color: palette.series(0), opacity: 0.5 } },
      ...(hasRange
        ? [
            {
              type: 'line',
              name: '1:1',
              data: [
                [low, low],
                [high, high],
              ],
              showSymbol: false,
              silent: true,
              lineStyle: { type: 'dashed', color: palette.reference },
            },
          ]
        : []),
    ],
  };
}
