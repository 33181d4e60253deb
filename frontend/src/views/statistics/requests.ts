// The request values the panels derive from their options as typed.
import { words } from '../../lib/text';

export const DEFAULT_RETURN_PERIODS = [2, 5, 10, 25, 50, 100];

/** The typed text as a finite number, or undefined when it is blank or not a number. */
export function readNumber(text: string | undefined | null): number | undefined {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return undefined;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : undefined;
}

/** The typed text as a whole number of at least 0 (fractions cut), or undefined. */
export function readCount(text: string | undefined | null): number | undefined {
  const n = readNumber(text);
  return n === undefined || n < 0 ? undefined : Math.trunc(n);
}

/** The pieces between commas and blanks that read as numbers above 0, or the standard periods. */
export function returnPeriods(text: string): number[] {
  const periods = words(text, { commas: true })
    .map(readNumber)
    .filter((n): n is number => n !== undefined && n > 0);
  return periods.length > 0 ? periods : [...DEFAULT_RETURN_PERIODS];
}

export const FREQUENCY_METHODS = [
  { value: 'annual_maximum', label: 'Annual maximum' },
  { value: 'pot', label: 'Peaks over threshold' },
] as const;

const AUTO = { value: 'auto', label: 'Best fit (lowest AIC)' };
const EMPIRICAL = { value: 'empirical', label: 'None (from the record)' };

/** The distributions a method offers. */
export function distributionChoices(method: string): { value: string; label: string }[] {
  if (method === 'pot') return [AUTO, { value: 'gpd', label: 'Generalized Pareto' }, { value: 'exponential', label: 'Exponential' }, EMPIRICAL];
  return [AUTO, { value: 'gev', label: 'GEV' }, { value: 'gumbel', label: 'Gumbel' }, { value: 'lp3', label: 'Log-Pearson III' }, EMPIRICAL];
}

/** The stored distribution when the method offers it, else "auto". */
export function effectiveDistribution(method: string, stored: string): string {
  return distributionChoices(method).some((c) => c.value === stored) ? stored : 'auto';
}

export interface FrequencyOptions {
  method: string;
  distribution: string;
  waterYear: boolean;
  returnPeriods: string;
  minSeparationDays: string;
  minCompleteness: string;
  threshold: string;
}

export interface SeriesInput {
  values: readonly number[];
  timestamps: readonly string[];
  pasted?: boolean;
}

/**
 * The body of the peak preview; the frequency run sends the same fields and more. Pasted
 * values stand one for each made-up year, so no year of theirs is ever complete: every one
 * is kept.
 */
export function peaksRequest(source: SeriesInput, options: FrequencyOptions) {
  const completeness = source.pasted ? 0 : readNumber(options.minCompleteness);
  return {
    dates: source.timestamps,
    values: source.values,
    method: options.method,
    ...(options.method === 'pot' ? { threshold: readNumber(options.threshold) ?? null } : {}),
    water_year: options.waterYear,
    min_separation_days: readNumber(options.minSeparationDays),
    min_completeness: completeness === undefined ? undefined : completeness / 100,
  };
}

export function frequencyRequest(projectId: string | undefined, source: SeriesInput, options: FrequencyOptions) {
  return {
    project_id: projectId,
    ...peaksRequest(source, options),
    return_periods: returnPeriods(options.returnPeriods),
    distribution: effectiveDistribution(options.method, options.distribution),
  };
}

/** Why the frequency panel cannot preview or run, or null. */
export function frequencyProblem(valueCount: number, options: Pick<FrequencyOptions, 'method' | 'threshold'>): string | null {
  if (valueCount < 3) return 'Select or enter at least 3 values.';
  if (options.method === 'pot' && options.threshold.trim() === '') return 'Set a flow threshold before previewing peaks-over-threshold.';
  return null;
}

/** Any timestamp holding four digits, a hyphen and two digits. */
export const isDated = (timestamps: readonly string[]) => timestamps.some((t) => /\d{4}-\d{2}/.test(t));

export const TREND_AGGREGATIONS = [
  { value: 'annual_mean', label: 'Annual mean', series: 'Annual mean' },
  { value: 'annual_max', label: 'Annual maximum', series: 'Annual maximum' },
  { value: 'annual_min7', label: 'Annual 7-day low flow', series: 'Annual 7-day low' },
  { value: 'monthly_mean', label: 'Monthly mean', series: 'Monthly mean' },
  { value: 'none', label: 'Every value (not advised for daily data)', series: 'Values' },
] as const;

export const TREND_TESTS = [
  { value: 'mann_kendall', label: 'Mann-Kendall' },
  { value: 'sens_slope', label: "Sen's slope" },
  { value: 'pettitt', label: 'Pettitt change point' },
  { value: 'seasonal_mk', label: 'Seasonal Mann-Kendall' },
] as const;

/** The stored aggregation for dated values (the default when none is stored), else "none". */
export const trendAggregation = (dated: boolean, stored: string) => (dated ? stored || 'annual_mean' : 'none');

export function trendRequest(source: SeriesInput, tests: readonly string[], alpha: string, aggregation: string) {
  return { data: source.values, dates: source.timestamps, tests, alpha: readNumber(alpha) ?? 0.05, aggregation };
}

/** The value of the Sen line at point i, measured from the first position when they fit. */
export function senLine(count: number, slope: number, intercept: number, positions: unknown): number[] {
  const usable = Array.isArray(positions) && positions.length === count && positions.every((p) => typeof p === 'number');
  const at = usable ? (positions as number[]) : undefined;
  return Array.from({ length: count }, (_, i) => (at ? slope * (at[i]! - at[0]!) + intercept : slope * i + intercept));
}

/** The block length as an integer of at least 1; anything else is 1. */
export function blockLength(text: string): number {
  const n = readCount(text);
  return n !== undefined && n >= 1 ? n : 1;
}

/**
 * The levels of the prediction bands from two quantiles: both at least 0.5 give the two
 * values; otherwise the width between them, rounded to 3 decimals and kept inside 0.01..0.99.
 */
export function predictionLevels(lowerText: string, upperText: string): number[] {
  const lower = readNumber(lowerText);
  const upper = readNumber(upperText);
  if (lower === undefined || upper === undefined || lower >= upper) return [0.9];
  if (lower >= 0.5 && upper >= 0.5) return [...new Set([lower, upper])].sort((a, b) => a - b);
  const width = Math.round((upper - lower) * 1000) / 1000;
  if (width <= 0 || width >= 1) return [0.9];
  return [Math.min(0.99, Math.max(0.01, width))];
}
