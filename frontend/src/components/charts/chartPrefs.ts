// The chart style of the visualization preferences, read with its defaults and ranges, and
// turned into the axis, legend, tooltip, grid and line options of ECharts.
import { converter, formatHex, interpolate } from 'culori';

import { isRecord } from '../../lib/storage';
import type { ChartPalette } from './chartStyle';

export type LegendPosition = 'bottom' | 'top' | 'right';
export type LineCurve = 'monotone' | 'linear' | 'step' | 'stepBefore' | 'stepAfter';
export type GridStyle = 'dashed' | 'solid' | 'dotted';

export interface ChartStyle {
  showXTickLabels: boolean;
  showYTickLabels: boolean;
  showAxisLabels: boolean;
  showLegend: boolean;
  showTooltips: boolean;
  showGrid: boolean;
  animation: boolean;
  legendPosition: LegendPosition;
  tickFontSize: number;
  legendFontSize: number;
  axisLabelFontSize: number;
  xLabelRotation: number;
  lineWidth: number;
  lineCurve: LineCurve;
  showDataPoints: boolean;
  pointSize: number;
  scatterOpacity: number;
  gridStyle: GridStyle;
  customXAxisLabel: string;
  customYAxisLabel: string;
  seriesColors: Record<string, string>;
}

export interface NumberRange {
  min: number;
  max: number;
  step: number;
}

/** The sliders' ranges, keyed by preference. */
export const STYLE_RANGES = {
  tick_font_size: { min: 8, max: 18, step: 1 },
  legend_font_size: { min: 8, max: 18, step: 1 },
  axis_label_font_size: { min: 8, max: 18, step: 1 },
  x_axis_label_rotation: { min: -90, max: 0, step: 5 },
  line_stroke_width: { min: 1, max: 5, step: 0.5 },
  point_size: { min: 2, max: 8, step: 1 },
  scatter_opacity: { min: 0.15, max: 1, step: 0.05 },
} as const satisfies Record<string, NumberRange>;

/** Every preference the chart style owns, with the value "Reset" restores. */
export const CHART_STYLE_DEFAULTS: Readonly<Record<string, unknown>> = {
  show_x_tick_labels: true,
  show_y_tick_labels: true,
  show_axis_labels: true,
  show_legend: true,
  show_tooltips: true,
  show_grid: true,
  animation: true,
  legend_position: 'bottom',
  tick_font_size: 11,
  legend_font_size: 12,
  axis_label_font_size: 11,
  x_axis_label_rotation: 0,
  line_stroke_width: 2,
  line_curve: 'monotone',
  show_data_points: false,
  point_size: 3,
  scatter_opacity: 0.55,
  grid_style: 'solid',
  custom_series_colors: {},
  custom_x_axis_label: '',
  custom_y_axis_label: '',
  color_palette: 'default',
  custom_palette_colors: [],
};

export const LEGEND_POSITIONS: readonly LegendPosition[] = ['bottom', 'top', 'right'];
export const LINE_CURVES: readonly LineCurve[] = ['monotone', 'linear', 'step', 'stepBefore', 'stepAfter'];
export const GRID_STYLES: readonly GridStyle[] = ['dashed', 'solid', 'dotted'];

const on = (value: unknown) => value !== false;

function choice<T extends string>(value: unknown, options: readonly T[], fallback: T): T {
  return options.includes(value as T) ? (value as T) : fallback;
}

function numberIn(value: unknown, range: NumberRange): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return Math.min(range.max, Math.max(range.min, value));
}

function colourMap(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  const out: Record<string, string> = {};
  for (const [key, colour] of Object.entries(value)) if (typeof colour === 'string' && colour !== '') out[key] = colour;
  return out;
}

/** The chart style of a "visualization" preference object; anything unusable takes its default. */
export function readChartStyle(visualization: unknown): ChartStyle {
  const v = isRecord(visualization) ? visualization : {};
  const tick = numberIn(v.tick_font_size, STYLE_RANGES.tick_font_size) ?? 11;
  return {
    showXTickLabels: on(v.show_x_tick_labels),
    showYTickLabels: on(v.show_y_tick_labels),
    showAxisLabels: on(v.show_axis_labels),
    showLegend: on(v.show_legend),
    showTooltips: on(v.show_tooltips),
    showGrid: on(v.show_grid),
    animation: on(v.animation),
    legendPosition: choice(v.legend_position, LEGEND_POSITIONS, 'bottom'),
    tickFontSize: tick,
    legendFontSize: numberIn(v.legend_font_size, STYLE_RANGES.legend_font_size) ?? tick,
    axisLabelFontSize: numberIn(v.axis_label_font_size, STYLE_RANGES.axis_label_font_size) ?? tick,
    xLabelRotation: numberIn(v.x_axis_label_rotation, STYLE_RANGES.x_axis_label_rotation) ?? 0,
    lineWidth: numberIn(v.line_stroke_width, STYLE_RANGES.line_stroke_width) ?? 2,
    lineCurve: choice(v.line_curve, LINE_CURVES, 'monotone'),
    showDataPoints: v.show_data_points === true,
    pointSize: numberIn(v.point_size, STYLE_RANGES.point_size) ?? 3,
    scatterOpacity: numberIn(v.scatter_opacity, STYLE_RANGES.scatter_opacity) ?? 0.55,
    gridStyle: choice(v.grid_style, GRID_STYLES, 'solid'),
    customXAxisLabel: typeof v.custom_x_axis_label === 'string' ? v.custom_x_axis_label.trim() : '',
    customYAxisLabel: typeof v.custom_y_axis_label === 'string' ? v.custom_y_axis_label.trim() : '',
    seriesColors: colourMap(v.custom_series_colors),
  };
}

/** Fallback colours that pad the theme's series colours to six. */
export const PALETTE_PADDING = ['#6366f1', '#14b8a6', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4'] as const;

/** The six colours series take in turn: the theme's own first, then the padding. */
export function sixColours(palette: Pick<ChartPalette, 'series'>): string[] {
  const theme: string[] = [];
  for (let i = 0; i < 6; i += 1) {
    const colour = palette.series(i);
    if (i > 0 && colour === theme[0]) break;
    theme.push(colour);
  }
  return [...theme, ...PALETTE_PADDING].slice(0, 6);
}

export interface SeriesIdentity {
  key: string;
  observed: boolean;
  /** An observed series' simulated partner, by key. */
  pairKey?: string | undefined;
}

const toOklab = converter('oklab');

/**
 * The least OKLab lightness step between an observed shade and its simulated colour. The two
 * share a hue, so lightness is what tells them apart, for colour-blind readers too.
 */
const SHADE_LIGHTNESS_STEP = 0.2;

/**
 * An observed partner's colour: its simulated series' hue drawn toward the observed colour,
 * 45 % of the way and further, in steps, until it stands a clear step lighter or darker (at
 * most 80 % of the way, so the hue still names the gauge).
 */
export function observedShade(simulated: string, observed: string): string {
  const mix = interpolate([simulated, observed], 'oklab');
  const start = toOklab(simulated)?.l;
  const apart = (hex: string) => (start === undefined ? Infinity : Math.abs((toOklab(hex)?.l ?? start) - start));
  let shade = formatHex(mix(0.45));
  for (let twentieths = 10; twentieths <= 16 && apart(shade) < SHADE_LIGHTNESS_STEP; twentieths += 1) shade = formatHex(mix(twentieths / 20));
  return shade ?? observed;
}

/**
 * A colour per series: the user's own wins and every series that is not observed takes the
 * next colour of the six. A lone observed series takes the theme's neutral observed colour,
 * so measured flow reads as measured at a glance; with several gauges each observed series
 * takes its simulated partner's hue drawn toward that colour (an unpaired one, the next of
 * the six), so that the gauges' measured lines and legend swatches stay apart.
 */
export function seriesColours(series: readonly SeriesIdentity[], palette: ChartPalette, style: Pick<ChartStyle, 'seriesColors'>): string[] {
  const six = sixColours(palette);
  const byKey = new Map<string, string>();
  let next = 0;
  const simulated = series.map((s) => {
    if (s.observed) return undefined;
    const colour = style.seriesColors[s.key] ?? six[next % six.length]!;
    next += 1;
    byKey.set(s.key, colour);
    return colour;
  });
  const several = series.filter((s) => s.observed).length > 1;
  let unpaired = 0;
  return series.map((s, i) => {
    if (!s.observed) return simulated[i]!;
    const own = style.seriesColors[s.key];
    if (own) return own;
    if (!several) return palette.observed;
    const partner = s.pairKey ? byKey.get(s.pairKey) : undefined;
    const hue = partner ?? six[(next + unpaired++) % six.length]!;
    return observedShade(hue, palette.observed);
  });
}

// ---------------------------------------------------------------------------------------
// ECharts pieces

const GRID_DASH: Record<GridStyle, 'solid' | number[]> = { dashed: [3, 3], solid: 'solid', dotted: [1, 3] };

export interface AxisOptions {
  name?: string | undefined;
  /** Tick labels of numbers; dates bring their own. */
  formatter?: ((value: number) => string) | undefined;
  nameGap?: number;
}

export function styledAxis(palette: ChartPalette, style: ChartStyle, which: 'x' | 'y', options: AxisOptions = {}) {
  const showLabels = which === 'x' ? style.showXTickLabels : style.showYTickLabels;
  return {
    name: style.showAxisLabels ? options.name : undefined,
    nameLocation: 'middle' as const,
    nameGap: options.nameGap ?? (which === 'x' ? 30 : 48),
    nameTextStyle: { color: palette.tick, fontSize: style.axisLabelFontSize },
    axisLine: { lineStyle: { color: palette.grid } },
    axisTick: { show: showLabels, lineStyle: { color: palette.grid } },
    axisLabel: {
      show: showLabels,
      color: palette.tick,
      fontSize: style.tickFontSize,
      hideOverlap: true,
      ...(which === 'x' ? { rotate: -style.xLabelRotation } : {}),
      ...(options.formatter ? { formatter: options.formatter } : {}),
    },
    splitLine: { show: style.showGrid, lineStyle: { color: palette.grid, type: GRID_DASH[style.gridStyle] } },
  };
}

export function styledLegend(palette: ChartPalette, style: ChartStyle) {
  const place =
    style.legendPosition === 'top' ? { top: 0 } : style.legendPosition === 'right' ? { right: 0, top: 'middle', orient: 'vertical' as const } : { bottom: 0 };
  return { show: style.showLegend, type: 'scroll' as const, icon: 'roundRect', textStyle: { color: palette.tick, fontSize: style.legendFontSize }, ...place };
}

export function styledTooltip(palette: ChartPalette, style: ChartStyle, trigger: 'axis' | 'item') {
  return {
    show: style.showTooltips,
    trigger,
    confine: true,
    backgroundColor: palette.tooltipBackground,
    borderColor: palette.tooltipBorder,
    textStyle: { color: palette.tooltipLabel },
  };
}

/** Room for the axis titles, the rotated labels and the legend where it stands. */
export function styledGrid(style: ChartStyle, extra: { right?: number } = {}) {
  const legend = style.showLegend ? style.legendFontSize + 16 : 0;
  const rotated = Math.abs(style.xLabelRotation) > 0 ? Math.round(Math.abs(Math.sin((style.xLabelRotation * Math.PI) / 180)) * 50) : 0;
  return {
    left: 64,
    right: (extra.right ?? 24) + (style.legendPosition === 'right' ? 150 : 0),
    top: 16 + (style.legendPosition === 'top' ? legend : 0),
    bottom: 44 + rotated + (style.legendPosition === 'bottom' ? legend : 0),
    containLabel: false,
  };
}

/** The line shape, width and points of a line series. */
export function lineShape(style: ChartStyle) {
  const step = style.lineCurve === 'step' ? 'middle' : style.lineCurve === 'stepBefore' ? 'start' : style.lineCurve === 'stepAfter' ? 'end' : false;
  return {
    smooth: style.lineCurve === 'monotone',
    ...(style.lineCurve === 'monotone' ? { smoothMonotone: 'x' as const } : {}),
    step,
    showSymbol: style.showDataPoints,
    // Without points no symbol is made at all, which keeps long series quick to draw.
    symbol: style.showDataPoints ? 'circle' : 'none',
    symbolSize: style.pointSize + 1,
    lineStyle: { width: style.lineWidth },
  };
}

export const ANIMATION_ROW_LIMIT = 800;

/** Animation only where it is wanted and the chart is small enough to move smoothly. */
export const animates = (style: Pick<ChartStyle, 'animation'>, rows: number) => style.animation && rows <= ANIMATION_ROW_LIMIT;
