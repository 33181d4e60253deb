// The analysis charts of a run: flow duration, observed against simulated, and the monthly
// bias, with the data preparation each needs.
import { logAxisNumber } from '../../../components/charts/chartFormat';
import { lineShape, styledAxis } from '../../../components/charts/chartPrefs';
import type { ChartOption } from '../../../components/charts/EChart';
import type { FlowDurationAnswer, HydrographSeries, MonthEntry } from '../../../api/results';
import { SCATTER_LIMIT, ROW_LIMIT, thinRows, toColumn } from '../rows';
import { type ChartContext, chartFrame, numberTick, tooltipHtml } from './common';

export const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The smallest 1, 2, 2.5 or 5 times a power of ten at or above the value. */
export function niceCeiling(value: number): number {
  if (!Number.isFinite(value) || value <= 0) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of [1, 2, 2.5, 5, 10]) if (step * power >= value) return step * power;
  return 10 * power;
}

/** "Observed", or "Subbasin 36 observed" where the gauge is named. */
export const ofGauge = (gauge: string | undefined, what: string) => (gauge ? `${gauge} ${what}` : what.charAt(0).toUpperCase() + what.slice(1));

// ---------------------------------------------------------------------------------------
// Flow duration

export interface DurationLine {
  name: string;
  observed: boolean;
  points: [number, number][];
  /** The share of the series' values at zero or below, which the logarithmic axis cannot draw. */
  zeroShare: number;
}

function zeroShare(flows: readonly number[] | null): number {
  const finite = (flows ?? []).filter((v) => Number.isFinite(v));
  return finite.length === 0 ? 0 : finite.filter((v) => v <= 0).length / finite.length;
}

/** What the curves leave out: each line's zero flows, as a share of its values; null when none has any. */
export function zeroFlowNote(lines: readonly Pick<DurationLine, 'name' | 'zeroShare'>[]): string | null {
  const parts = lines.filter((l) => l.zeroShare > 0).map((l) => `${l.name} is zero on ${(Math.round(l.zeroShare * 1000) / 10).toFixed(1)} % of its values`);
  return parts.length === 0 ? null : `${parts.join('; ')}: a logarithmic axis cannot draw zero, so the curve ends where those values begin.`;
}

function durationPoints(exceedance: readonly number[], flows: readonly number[] | null): [number, number][] {
  if (!flows) return [];
  const n = Math.min(exceedance.length, flows.length);
  const column = toColumn(flows, n);
  const kept = thinRows([column], n, ROW_LIMIT);
  const out: [number, number][] = [];
  for (const i of kept) {
    const flow = column[i]!;
    if (flow > 0) out.push([Math.round(exceedance[i]! * 1000) / 10, flow]);
  }
  return out;
}

/** The curves of the answer, named by role, or by the gauge when one is named; exceedance in percent. */
export function durationLines(answer: FlowDurationAnswer | undefined, rolesKnown: boolean, gauge?: string): DurationLine[] {
  if (!answer || answer.exceedance_prob.length === 0) return [];
  if (answer.single_series) {
    const points = durationPoints(answer.exceedance_prob, answer.flows);
    return points.length > 0 ? [{ name: gauge ?? 'Flow', observed: false, points, zeroShare: zeroShare(answer.flows) }] : [];
  }
  const names = gauge || rolesKnown ? [ofGauge(gauge, 'observed'), ofGauge(gauge, 'simulated')] : ['Series A', 'Series B'];
  // Each curve has its own exceedance: (i + 1) / n over its own count.
  const own = (flows: number[] | null) => (flows ? flows.map((_, i) => (i + 1) / flows.length) : []);
  return [
    { name: names[0]!, observed: rolesKnown, points: durationPoints(own(answer.observed_flow), answer.observed_flow), zeroShare: zeroShare(answer.observed_flow) },
    { name: names[1]!, observed: false, points: durationPoints(own(answer.simulated_flow), answer.simulated_flow), zeroShare: zeroShare(answer.simulated_flow) },
  ].filter((l) => l.points.length > 0);
}

/** The duration curves of one gauge's observed and simulated series: each one's values, largest first. */
export function pairDuration(observed: HydrographSeries, simulated: HydrographSeries): FlowDurationAnswer {
  const sorted = (s: HydrographSeries) => s.values.filter((v): v is number => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => b - a);
  const observedFlow = sorted(observed);
  const simulatedFlow = sorted(simulated);
  const m = Math.max(observedFlow.length, simulatedFlow.length);
  return { single_series: false, exceedance_prob: Array.from({ length: m }, (_, i) => (i + 1) / m), flows: observedFlow, observed_flow: observedFlow, simulated_flow: simulatedFlow };
}

export function durationOption(ctx: ChartContext, lines: readonly DurationLine[], colours: readonly string[], unit: string): ChartOption {
  const { palette, style } = ctx;
  const frame = chartFrame(ctx, Math.max(0, ...lines.map((l) => l.points.length)));
  const shape = lineShape(style);
  const flows = lines.flatMap((l) => l.points.map((p) => p[1]));
  return {
    ...frame,
    tooltip: {
      ...frame.tooltip,
      formatter: (params: { seriesName?: string; color?: string; value?: [number, number] }[]) =>
        tooltipHtml(
          `${params[0]?.value?.[0] ?? ''}% exceeded`,
          params.map((p) => ({ name: p.seriesName ?? '', color: String(p.color ?? ''), value: p.value?.[1], unit })),
        ),
    },
    xAxis: { ...styledAxis(palette, style, 'x', { name: 'Exceedance Probability (%)' }), type: 'value', min: 0, max: 100, interval: 10 },
    yAxis: { ...styledAxis(palette, style, 'y', { name: `Flow (${unit})`, formatter: logAxisNumber(Math.min(...flows), Math.max(...flows)), nameGap: 50 }), type: 'log' },
    series: lines.map((line, i) => ({
      type: 'line',
      name: line.name,
      data: line.points,
      ...shape,
      smooth: false,
      lineStyle: { ...shape.lineStyle, color: colours[i] },
      itemStyle: { color: colours[i] },
    })),
  };
}

// ---------------------------------------------------------------------------------------
// Observed against simulated

export interface ScatterData {
  points: [number, number][];
  /** The roles had to be guessed from the order of the series. */
  inferred: boolean;
}

/**
 * The observed and simulated series of one pair of the metrics answer, found by their column
 * names; none when either is missing.
 */
export function pairSeries(
  series: readonly HydrographSeries[],
  pair: { observed_label: string | null; simulated_label: string | null; simulated_column: string | null } | undefined,
): HydrographSeries[] {
  if (!pair) return [];
  const observed = series.find((s) => s.role === 'observed' && s.variable === pair.observed_label);
  const simulatedName = pair.simulated_column ?? pair.simulated_label;
  const simulated = series.find((s) => s.role !== 'observed' && s.variable === simulatedName);
  return observed && simulated ? [observed, simulated] : [];
}

/** Simulated minus observed on each time step both have a value: one gauge's residuals from its own series. */
export function pairResiduals(observed: HydrographSeries, simulated: HydrographSeries): { timestamps: string[]; values: number[] } {
  const timestamps: string[] = [];
  const values: number[] = [];
  const n = Math.min(observed.timestamps.length, observed.values.length, simulated.values.length);
  for (let i = 0; i < n; i += 1) {
    const o = observed.values[i];
    const s = simulated.values[i];
    if (typeof o === 'number' && typeof s === 'number' && Number.isFinite(o) && Number.isFinite(s)) {
      timestamps.push(observed.timestamps[i]!);
      values.push(s - o);
    }
  }
  return { timestamps, values };
}

/** The first observed and simulated series paired by position, missing pairs dropped, thinned. */
export function scatterData(series: readonly HydrographSeries[]): ScatterData {
  let observed = series.find((s) => s.role === 'observed');
  let simulated = series.find((s) => s.role === 'simulated');
  let inferred = false;
  if (!observed || !simulated) {
    const candidates = series.filter((s) => s.role !== 'forcing');
    if (observed || simulated || candidates.length < 2) return { points: [], inferred: false };
    [observed, simulated] = [candidates[0], candidates[1]];
    inferred = true;
  }
  const n = Math.min(observed!.values.length, simulated!.values.length);
  const obs: number[] = [];
  const sim: number[] = [];
  for (let i = 0; i < n; i += 1) {
    const o = observed!.values[i];
    const s = simulated!.values[i];
    if (typeof o === 'number' && typeof s === 'number' && Number.isFinite(o) && Number.isFinite(s)) {
      obs.push(o);
      sim.push(s);
    }
  }
  const columns = [Float64Array.from(obs), Float64Array.from(sim)];
  const kept = thinRows(columns, obs.length, SCATTER_LIMIT);
  return { points: kept.map((i) => [obs[i]!, sim[i]!]), inferred };
}

export function scatterOption(ctx: ChartContext, data: ScatterData, unit: string, colour: string, gauge?: string): ChartOption {
  const { palette, style } = ctx;
  const top = niceCeiling(Math.max(0, ...data.points.flatMap(([o, s]) => [o, s])));
  const axis = (which: 'x' | 'y', name: string) => ({
    ...styledAxis(palette, style, which, { name, formatter: numberTick, nameGap: which === 'y' ? 50 : 30 }),
    type: 'value',
    min: 0,
    max: top,
  });
  const frame = chartFrame(ctx, data.points.length, 'item');
  return {
    ...frame,
    legend: { ...frame.legend, show: false },
    tooltip: {
      ...frame.tooltip,
      formatter: (p: { value?: [number, number] }) =>
        tooltipHtml(gauge ?? 'Observed vs simulated', [
          { name: 'Observed', color: palette.observed, value: p.value?.[0], unit },
          { name: 'Simulated', color: colour, value: p.value?.[1], unit },
        ]),
    },
    xAxis: axis('x', `${ofGauge(gauge, 'observed')} (${unit})`),
    yAxis: axis('y', `${ofGauge(gauge, 'simulated')} (${unit})`),
    series: [
      {
        type: 'scatter',
        name: gauge ?? 'Observed vs simulated',
        data: data.points,
        symbolSize: style.pointSize + 1,
        itemStyle: { color: colour, opacity: style.scatterOpacity },
      },
      {
        type: 'line',
        name: '1:1',
        data: [
          [0, 0],
          [top, top],
        ],
        showSymbol: false,
        silent: true,
        lineStyle: { type: 'dashed', color: palette.reference, width: 1 },
      },
    ],
  };
}

// ---------------------------------------------------------------------------------------
// Monthly bias

export const finitePbias = (months: readonly MonthEntry[]) => months.filter((m) => typeof m.pbias === 'number' && Number.isFinite(m.pbias));

export function monthlyOption(ctx: ChartContext, months: readonly MonthEntry[], colour: string, gauge?: string): ChartOption {
  const { palette, style } = ctx;
  const shown = finitePbias(months);
  const frame = chartFrame(ctx, shown.length);
  return {
    ...frame,
    legend: { ...frame.legend, show: false },
    tooltip: {
      ...frame.tooltip,
      formatter: (params: { name?: string; value?: number }[]) =>
        tooltipHtml(params[0]?.name ?? '', [{ name: ofGauge(gauge, 'PBIAS'), color: colour, value: params[0]?.value, unit: '%' }]),
    },
    xAxis: { ...styledAxis(palette, style, 'x', { name: style.customXAxisLabel || 'Month' }), type: 'category', data: shown.map((m) => MONTH_NAMES[m.month - 1] ?? String(m.month)), splitLine: { show: false } },
    yAxis: { ...styledAxis(palette, style, 'y', { name: style.customYAxisLabel || `${ofGauge(gauge, 'PBIAS')} (%)`, formatter: numberTick, nameGap: 50 }), type: 'value' },
    series: [
      {
        type: 'bar',
        name: ofGauge(gauge, 'PBIAS'),
        data: shown.map((m) => m.pbias),
        itemStyle: { color: colour },
        markLine: { silent: true, symbol: 'none', animation: false, lineStyle: { color: palette.reference, type: 'solid' }, label: { show: false }, data: [{ yAxis: 0 }] },
      },
    ],
  };
}
