// Lines over time: the hydrograph, the custom chart, the residuals and the mass-balance
// error. One or two value axes, a time axis (or the time stamps as categories when they are
// not dates), an optional threshold or zero line, and the brush that drag-zooms.
import { lineShape, styledAxis } from '../../../components/charts/chartPrefs';
import type { ChartOption } from '../../../components/charts/EChart';
import { axisTooltip, type ChartContext, chartFrame, dateTick, numberTick } from './common';

export interface LineInput {
  name: string;
  color: string;
  axis: 0 | 1;
  values: Float64Array;
  unit?: string | undefined;
  /** Drawn as a filled area (the residuals). */
  area?: boolean;
}

export interface TimeSeriesInput {
  times: Float64Array;
  timestamps: readonly string[];
  lines: readonly LineInput[];
  axisTitles: readonly [string, string?];
  xTitle?: string | undefined;
  logScale?: boolean;
  /** A dashed horizontal line on the first axis. */
  reference?: { value: number; label: string } | undefined;
  /** Drag across the chart to select a range of dates. */
  brush?: boolean;
  /** A panel above another leaves the time axis's labels to the one below. */
  hideTimeAxis?: boolean;
  /** The rows were thinned: a curve through kept extremes would invent values, so lines stay straight. */
  thinned?: boolean;
}

const allTimes = (times: Float64Array) => times.every((t) => !Number.isNaN(t));

/** Every value of the lines is zero or more (and there is one). */
export function neverNegative(lines: readonly Pick<LineInput, 'values'>[]): boolean {
  let any = false;
  for (const line of lines) {
    for (const v of line.values) {
      if (Number.isNaN(v)) continue;
      if (v < 0) return false;
      any = true;
    }
  }
  return any;
}

/**
 * One shared table of columns (time, then a column per line) that every line reads through
 * its encoding, so the chart stores the rows once rather than once per line.
 */
function datasetSource(input: TimeSeriesInput, useTime: boolean, log: boolean): Record<string, (number | string | null)[]> {
  const value = (v: number) => (Number.isNaN(v) || (log && v <= 0) ? null : v);
  const source: Record<string, (number | string | null)[]> = { x: useTime ? Array.from(input.times) : [...input.timestamps] };
  input.lines.forEach((line, i) => (source[`y${i}`] = Array.from(line.values, value)));
  return source;
}

export function timeSeriesOption(ctx: ChartContext, input: TimeSeriesInput): ChartOption {
  const { palette, style, formats } = ctx;
  const useTime = input.times.length > 0 && allTimes(input.times);
  const rows = input.times.length;
  const hasSecond = input.lines.some((l) => l.axis === 1);
  const log = Boolean(input.logScale) && !hasSecond;
  const shape = input.thinned ? { ...lineShape(style), smooth: false } : lineShape(style);
  const frame = chartFrame(ctx, rows, 'axis', { right: hasSecond ? 64 : 24 });
  const yAxis = (index: 0 | 1) => ({
    ...styledAxis(palette, style, 'y', { name: input.axisTitles[index], formatter: numberTick, nameGap: 50 }),
    type: log ? 'log' : 'value',
    scale: !log,
    // Storage, precipitation and flow never go below zero: their axis does not either.
    ...(!log && neverNegative(input.lines.filter((l) => l.axis === index)) ? { min: 0 } : {}),
    position: index === 0 ? 'left' : 'right',
    ...(index === 1 ? { splitLine: { show: false } } : {}),
  });
  const series = input.lines.map((line, i) => ({
    type: 'line',
    name: line.name,
    yAxisIndex: line.axis,
    datasetIndex: 0,
    encode: { x: 'x', y: `y${i}` },
    ...shape,
    lineStyle: { ...shape.lineStyle, color: line.color },
    // The points, when shown, are as see-through as the scatter chart's.
    itemStyle: { color: line.color, ...(style.showDataPoints ? { opacity: style.scatterOpacity } : {}) },
    connectNulls: false,
    ...(line.area ? { areaStyle: { color: line.color, opacity: 0.25 } } : {}),
    ...(i === 0 && input.reference
      ? {
          markLine: {
            silent: true,
            symbol: 'none',
            animation: false,
            lineStyle: { type: 'dashed', color: palette.reference, width: 1.5 },
            label: { formatter: input.reference.label, color: palette.tick, position: 'insideEndTop' },
            data: [{ yAxis: input.reference.value }],
          },
        }
      : {}),
  }));
  return {
    ...frame,
    tooltip: { ...frame.tooltip, formatter: axisTooltip(formats, input.lines, useTime ? undefined : input.timestamps) },
    xAxis: {
      ...styledAxis(palette, style, 'x', { name: input.xTitle, formatter: useTime ? dateTick(formats) : undefined }),
      type: useTime ? 'time' : 'category',
      ...(useTime ? {} : { data: [...input.timestamps] }),
      splitLine: { show: false },
      ...(input.hideTimeAxis ? { name: '', axisLabel: { show: false } } : {}),
    },
    yAxis: hasSecond ? [yAxis(0), yAxis(1)] : [yAxis(0)],
    dataset: { source: datasetSource(input, useTime, log), dimensions: ['x', ...input.lines.map((_, i) => `y${i}`)] },
    ...(input.brush
      ? {
          brush: {
            xAxisIndex: 0,
            brushType: 'lineX',
            brushMode: 'single',
            transformable: false,
            brushStyle: { color: 'rgba(120,120,120,0.15)', borderColor: palette.reference, borderWidth: 1 },
          },
        }
      : {}),
    series,
  };
}
