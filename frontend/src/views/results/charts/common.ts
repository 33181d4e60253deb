// Pieces every results chart shares: the styled frame, the tooltip body and the time axis.
import { axisNumber, type DateFormats, formatDate, formatTimestamp, partsOfMs, tooltipNumber } from '../../../components/charts/chartFormat';
import { animates, type ChartStyle, styledGrid, styledLegend, styledTooltip } from '../../../components/charts/chartPrefs';
import type { ChartPalette } from '../../../components/charts/chartStyle';

export interface ChartContext {
  palette: ChartPalette;
  style: ChartStyle;
  formats: DateFormats;
}

const escape = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

export interface TooltipRow {
  name: string;
  color: string;
  value: number | null | undefined;
  unit?: string | undefined;
}

/** The tooltip body: the label, then a coloured dot, name and value per series. */
export function tooltipHtml(label: string, rows: readonly TooltipRow[]): string {
  const lines = rows.map(
    (r) =>
      `<div class="chart-tooltip-row"><span class="chart-tooltip-dot" style="background:${escape(r.color)}"></span>` +
      `<span>${escape(r.name)}</span><b>${escape(tooltipNumber(r.value, r.unit))}</b></div>`,
  );
  return `<div class="chart-tooltip-label">${escape(label)}</div>${lines.join('')}`;
}

/** The frame of a chart: text colours, legend, tooltip, grid and animation. */
export function chartFrame(ctx: ChartContext, rows: number, trigger: 'axis' | 'item' = 'axis', extra: { right?: number } = {}) {
  return {
    animation: animates(ctx.style, rows),
    textStyle: { color: ctx.palette.tick },
    legend: styledLegend(ctx.palette, ctx.style),
    tooltip: styledTooltip(ctx.palette, ctx.style, trigger),
    grid: styledGrid(ctx.style, extra),
  };
}

export const dateTick = (formats: DateFormats) => (ms: number) => formatDate(partsOfMs(ms), formats.date);
export const numberTick = (value: number) => axisNumber(value);

interface AxisParam {
  axisValue?: number | string;
  seriesIndex?: number;
  dataIndex?: number;
  seriesName?: string;
  color?: string;
}

/** A line as the tooltip reads it: its own values, one per row of the chart's time stamps. */
export interface TooltipLine {
  name: string;
  color: string;
  values: ArrayLike<number>;
  unit?: string | undefined;
}

/**
 * The rows of the tooltip at one row of the chart: each line shown (ECharts lists those the
 * legend leaves on) with its own value at that row, read from the line rather than from
 * ECharts' row of the shared table, whose first value column would stand for every line.
 */
export function rowsAt(lines: readonly TooltipLine[], shown: readonly AxisParam[], row: number): TooltipRow[] {
  const out: TooltipRow[] = [];
  for (const p of shown) {
    const line = p.seriesIndex === undefined ? undefined : lines[p.seriesIndex];
    if (!line) continue;
    const value = row >= 0 && row < line.values.length ? line.values[row] : Number.NaN;
    out.push({ name: line.name, color: line.color, value: Number.isNaN(value) ? null : value, unit: line.unit });
  }
  return out;
}

/** An axis tooltip formatter that writes the time in the user's format and each line's own value with its unit. */
export function axisTooltip(formats: DateFormats, lines: readonly TooltipLine[], categoryLabels?: readonly string[]) {
  return (params: AxisParam | AxisParam[]) => {
    const list = Array.isArray(params) ? params : [params];
    const first = list[0];
    const x = first?.axisValue;
    const label =
      typeof x === 'number' && !categoryLabels ? formatTimestamp(x, formats) : categoryLabels && typeof x === 'number' ? (categoryLabels[x] ?? String(x)) : String(x ?? '');
    return tooltipHtml(label, rowsAt(lines, list, first?.dataIndex ?? -1));
  };
}
