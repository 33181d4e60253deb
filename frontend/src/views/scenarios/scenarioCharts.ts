// The ECharts options of the scenario page: the compared hydrographs, the stress-test
// surface and the ensemble spread.
import { bandSeries } from '../../components/charts/bandSeries';
import { type DateFormats, formatStampDate, readDateFormats } from '../../components/charts/chartFormat';
import { axisStyle, baseOption, type ChartPalette } from '../../components/charts/chartStyle';
import type { ChartOption } from '../../components/charts/EChart';
import { tooltipHtml } from '../results/charts/common';
import {
  cellAt,
  type ComparedScenario,
  type Comparison,
  factorText,
  formatValue,
  indicatorLabel,
  indicatorUnit,
  levelText,
  nameWithPeriod,
  observedOnUnion,
  type Spread,
  type StressGrid,
  statusLabel,
  temperatureText,
} from './scenarioViews';

const timeAxis = (palette: ChartPalette) => ({ ...axisStyle(palette), type: 'time' as const, splitLine: { show: false } });
const flowAxis = (palette: ChartPalette) => ({ ...axisStyle(palette, 'Flow (m³/s)'), type: 'value' as const, nameGap: 44, scale: true });

const LEGEND_ROW = 22;
/** The narrowest plot the legend is laid out for, the chart at 1000 px wide. */
const LEGEND_WIDTH = 600;

/** How many lines the legend takes, each entry its mark and its name at about 7 px a character. */
export function legendRows(names: readonly string[], width = LEGEND_WIDTH): number {
  let rows = 1;
  let used = 0;
  for (const name of names) {
    const item = 35 + name.length * 7;
    if (used > 0 && used + item > width) {
      rows += 1;
      used = 0;
    }
    used += item;
  }
  return rows;
}

interface ComparedPoint {
  seriesName?: string;
  color?: unknown;
  value?: unknown;
}

/** The tooltip of the compared hydrographs: the hovered date, then every run's flow on it ("no value" where it has none). */
export function comparedTooltip(formats: DateFormats) {
  return (params: ComparedPoint | ComparedPoint[]) => {
    const list = Array.isArray(params) ? params : [params];
    const date = list.map((p) => (Array.isArray(p.value) ? p.value[0] : undefined)).find((d) => typeof d === 'string');
    return tooltipHtml(
      typeof date === 'string' ? formatStampDate(date, formats) : '',
      list.map((p) => {
        const value = Array.isArray(p.value) ? p.value[1] : undefined;
        return { name: p.seriesName ?? '', color: typeof p.color === 'string' ? p.color : '', value: typeof value === 'number' ? value : null, unit: 'm³/s' };
      }),
    );
  };
}

/**
 * Each scenario's simulated flow at its own dates (the server thins every run on one set of dates), named with its period, and the observed
 * flow over every run's dates together.
 */
export function compareHydrographOption(palette: ChartPalette, scenarios: ComparedScenario[], formats?: DateFormats, baseline?: Comparison['baseline']): ChartOption {
  const drawn = scenarios.filter((s) => s.hydrograph && s.hydrograph.dates.length > 0);
  const observed = observedOnUnion(drawn);
  const series: unknown[] = drawn.map((s, i) => ({
    type: 'line',
    name: nameWithPeriod(s.name, s.period, formats),
    showSymbol: false,
    connectNulls: false,
    lineStyle: { width: 1.4 },
    color: palette.series(i),
    data: s.hydrograph!.dates.map((d, k) => [d, s.hydrograph!.simulated[k]]),
  }));
  // The baseline run in the reference colour, thin, under the scenarios: what each is read against.
  if (baseline?.hydrograph && baseline.hydrograph.dates.length > 0) {
    const line = baseline.hydrograph;
    series.unshift({
      type: 'line',
      name: nameWithPeriod('Baseline', baseline.period, formats),
      showSymbol: false,
      connectNulls: false,
      lineStyle: { width: 1.2 },
      color: palette.reference,
      z: 1,
      data: line.dates.map((d, k) => [d, line.simulated[k]]),
    });
  }
  if (observed.some(([, v]) => v !== null)) {
    series.unshift({
      type: 'line',
      name: 'Observed',
      showSymbol: false,
      connectNulls: false,
      lineStyle: { width: 1.2, type: 'dashed' },
      color: palette.observed,
      data: observed,
    });
  }
  // Every name whole: the legend wraps onto more lines instead of paging, and the plot moves down for them.
  const rows = legendRows(series.map((s) => (s as { name: string }).name));
  const base = baseOption(palette);
  return {
    ...base,
    legend: { ...base.legend, type: 'plain', left: 8, right: 8 },
    grid: { ...base.grid, top: base.grid.top + (rows - 1) * LEGEND_ROW },
    tooltip: { ...base.tooltip, trigger: 'axis', formatter: comparedTooltip(formats ?? readDateFormats(undefined)) },
    xAxis: timeAxis(palette),
    yAxis: flowAxis(palette),
    series,
  };
}

/** The grid of temperature change (columns) by precipitation factor (rows), coloured by the indicator. */
export function stressSurfaceOption(palette: ChartPalette, grid: StressGrid, indicator: string): ChartOption {
  // Cells with a value are coloured by it; cells still without one are drawn plain, with their state.
  const valued: unknown[] = [];
  const empty: unknown[] = [];
  grid.temperatures.forEach((t, x) =>
    grid.factors.forEach((f, y) => {
      const cell = cellAt(grid, t, f);
      if (!cell) return;
      const shown = cell.value === null ? statusLabel(cell.status) || 'No value' : formatValue(cell.value);
      (cell.value === null ? empty : valued).push({
        value: [x, y, cell.value ?? 0],
        cell,
        label: { show: true, formatter: cell.baseline ? `Baseline\n${shown}` : shown },
        itemStyle: cell.baseline
          ? { borderColor: palette.tooltipLabel, borderWidth: 3, borderType: 'dashed', ...(cell.value === null ? { color: palette.grid } : {}) }
          : { borderColor: palette.grid, borderWidth: 1, ...(cell.value === null ? { color: palette.tooltipBackground } : {}) },
      });
    }),
  );
  const range = grid.range ?? { min: 0, max: 1 };
  return {
    ...baseOption(palette),
    legend: undefined,
    grid: { left: 72, right: 24, top: 16, bottom: 84, containLabel: false },
    tooltip: {
      ...baseOption(palette).tooltip,
      formatter: (params: { data?: { cell?: { name: string; status: string; value: number | null; error: string | null; temperature: number; factor: number } } }) => {
        const cell = params.data?.cell;
        if (!cell) return '';
        const lines = [
          `<strong>${escapeHtml(cell.name)}</strong>`,
          `${temperatureText(cell.temperature)}, precipitation ${factorText(cell.factor)}`,
          `${escapeHtml(indicatorLabel(indicator))}: ${formatValue(cell.value)}${cell.value === null || !indicatorUnit(indicator) ? '' : ` ${indicatorUnit(indicator)}`}`,
          `Status: ${escapeHtml(statusLabel(cell.status))}`,
        ];
        if (cell.error) lines.push(escapeHtml(cell.error));
        return lines.join('<br/>');
      },
    },
    xAxis: { ...axisStyle(palette, 'Temperature change'), type: 'category', data: grid.temperatures.map(temperatureText), splitArea: { show: false }, nameGap: 28 },
    yAxis: { ...axisStyle(palette, 'Precipitation'), type: 'category', data: grid.factors.map(factorText), nameGap: 52 },
    visualMap: {
      min: range.min,
      max: range.max === range.min ? range.min + 1 : range.max,
      seriesIndex: 0,
      calculable: false,
      text: [`${formatValue(range.max)} ${indicatorUnit(indicator)}`.trim(), formatValue(range.min)],
      orient: 'horizontal',
      left: 'center',
      bottom: 0,
      itemHeight: 160,
      textStyle: { color: palette.tick },
      formatter: (v: number) => formatValue(v),
      inRange: { color: ['#d9563b', '#f1d27a', '#4aa3c9', '#2a5ea8'] },
      outOfRange: { color: palette.grid },
    },
    series: [
      {
        type: 'heatmap',
        name: indicatorLabel(indicator),
        data: valued,
        // A light halo keeps the value readable on the dark and the light ends of the scale.
        label: { show: true, color: '#111111', fontSize: 11, lineHeight: 15, textBorderColor: 'rgba(255, 255, 255, 0.85)', textBorderWidth: 2 },
        emphasis: { itemStyle: { borderColor: palette.tooltipLabel, borderWidth: 2 } },
      },
      {
        type: 'heatmap',
        name: 'Not run',
        data: empty,
        label: { show: true, color: palette.tick, fontSize: 11, lineHeight: 15 },
        emphasis: { itemStyle: { borderColor: palette.tooltipLabel, borderWidth: 2 } },
      },
    ],
  };
}

/** The median line over its interval bands. */
export function spreadOption(palette: ChartPalette, spread: Spread): ChartOption {
  const bands = spread.bands.flatMap((band, b) =>
    band.runs.map((run, r) => ({ ...bandSeries(levelText(band.level), run, palette.series(0), 0.14 + 0.12 * b), id: `band-${b}-${r}` })),
  );
  return {
    ...baseOption(palette),
    tooltip: { ...baseOption(palette).tooltip, trigger: 'axis', valueFormatter: (v: unknown) => formatValue(v as number) },
    xAxis: timeAxis(palette),
    yAxis: flowAxis(palette),
    series: [
      ...bands,
      {
        type: 'line',
        name: 'Median',
        showSymbol: false,
        connectNulls: false,
        z: 3,
        color: palette.series(0),
        lineStyle: { width: 1.6 },
        data: spread.timestamps.map((d, i) => [d, spread.median[i]]),
      },
    ],
  };
}

function escapeHtml(textValue: string): string {
  return textValue.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}
