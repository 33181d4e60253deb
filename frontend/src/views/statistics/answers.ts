// Reading the answers of the statistics routes into what the panels show.
import { isRecord } from '../../lib/storage';
import type { PredictionSeries } from './charts';
import { formatShare, formatSlope, isFiniteNumber } from './format';
import { TREND_AGGREGATIONS } from './requests';

/** The series name of an aggregation, by its canonical name. */
export const seriesName = (aggregation: unknown) => TREND_AGGREGATIONS.find((a) => a.value === aggregation)?.series ?? 'Values';

/** The unit a series label ends with in square brackets ("hbv [m3/s]" gives "m3/s"), else none. */
export function labelUnit(label: string | undefined): string | undefined {
  const match = label ? /\[([^\]]+)\]\s*$/.exec(label) : null;
  return match ? match[1]!.trim() : undefined;
}

/**
 * "Sen's slope: {slope} {series unit} {per step}", the Mann-Kendall verdict at α, and the
 * count tested; the series' own unit goes before the answer's "per year" when it is known.
 */
export function trendSummary(answer: Record<string, unknown>, alpha: string, sentAggregation: string, seriesUnit?: string): string | null {
  const sen = isRecord(answer.sens_slope) ? answer.sens_slope : undefined;
  if (!sen || !isFiniteNumber(sen.slope)) return null;
  const per = typeof sen.slope_unit === 'string' ? sen.slope_unit : '';
  let text = `Sen's slope: ${formatSlope(sen.slope)} ${[seriesUnit, per].filter(Boolean).join(' ')}`.trimEnd();
  const mk = isRecord(answer.mann_kendall) ? answer.mann_kendall : undefined;
  if (mk && typeof mk.significant === 'boolean') text += ` — ${mk.significant ? 'a significant' : 'no significant'} trend at α = ${alpha}`;
  const series = isRecord(answer.series) ? answer.series : undefined;
  if (series) {
    const count = isFiniteNumber(series.count) ? series.count : Array.isArray(series.values) ? series.values.length : 0;
    const name = seriesName(series.aggregation ?? sentAggregation).toLowerCase();
    // Raw series are named "Values"; "30 values values" would read as a slip.
    text += name === 'values' ? ` (${count} values).` : ` (${count} ${name} values).`;
  } else {
    text += '.';
  }
  return text;
}

const firstNumber = (answer: Record<string, unknown>, keys: string[]) => keys.map((k) => answer[k]).find(isFiniteNumber);

export interface IntervalFigures {
  title: string;
  lower: number;
  estimate: number;
  upper: number;
}

/** The interval card's figures, or undefined unless lower, upper and estimate are all numbers. */
export function intervalFigures(answer: Record<string, unknown>): IntervalFigures | undefined {
  const lower = firstNumber(answer, ['ci_lower', 'lower_bound']);
  const upper = firstNumber(answer, ['ci_upper', 'upper_bound']);
  const estimate = firstNumber(answer, ['point_estimate', 'estimate', 'mean', 'bootstrap_mean']);
  if (lower === undefined || upper === undefined || estimate === undefined) return undefined;
  const level = isFiniteNumber(answer.confidence_level) ? ` (${Math.round(100 * answer.confidence_level)}% CI)` : '';
  const label = `${typeof answer.metric === 'string' ? answer.metric : 'Estimate'}${level}`;
  return { title: `${label} confidence interval`, lower, estimate, upper };
}

/** Five evenly spaced ticks over the range widened by 12 % on each side. */
export function intervalAxis(lower: number, upper: number, estimate: number): { min: number; max: number; ticks: number[] } {
  const low = Math.min(lower, upper, estimate);
  const high = Math.max(lower, upper, estimate);
  const span = high - low || Math.abs(estimate) || 1;
  const min = low - 0.12 * span;
  const max = high + 0.12 * span;
  return { min, max, ticks: Array.from({ length: 5 }, (_, i) => min + ((max - min) * i) / 4) };
}

const numbers = (v: unknown): number[] => (Array.isArray(v) ? v.map((x) => (isFiniteNumber(x) ? x : NaN)) : []);

/** The answer's intervals as chart series: lists as lines, {lower, upper} objects as bands, all cut to the simulated length. */
export function intervalSeries(intervals: unknown, length: number): PredictionSeries {
  const out: PredictionSeries = { lines: [], bands: [] };
  if (!isRecord(intervals)) return out;
  for (const [key, entry] of Object.entries(intervals)) {
    if (Array.isArray(entry)) out.lines.push({ name: key, values: numbers(entry).slice(0, length) });
    else if (isRecord(entry) && Array.isArray(entry.lower) && Array.isArray(entry.upper))
      out.bands.push({ name: `${key} band`, lower: numbers(entry.lower).slice(0, length), upper: numbers(entry.upper).slice(0, length) });
  }
  return out;
}

/** "All flows (target 90%)" and one row per flow class, from the first coverage entry. */
export function coverageRows(answer: Record<string, unknown>): { label: string; share: string }[] {
  const coverage = isRecord(answer.coverage) ? answer.coverage : {};
  const first = Object.entries(coverage)[0];
  if (!first || !isRecord(first[1])) return [];
  const [key, entry] = first;
  const labels = Array.isArray(answer.flow_class_labels) ? answer.flow_class_labels : [];
  const level = Number(key);
  const rows = [{ label: `All flows (target ${Number.isFinite(level) ? Math.round(100 * level) : key}%)`, share: formatShare(entry.overall) }];
  (Array.isArray(entry.by_flow_class) ? entry.by_flow_class : []).forEach((share, i) => {
    const name = labels[i];
    rows.push({ label: typeof name === 'string' ? `Simulated ${name}` : `Flow class ${i + 1}`, share: formatShare(share) });
  });
  return rows;
}

