// Date ranges of the charts and the model's evaluation periods: presets, clamping, the
// labels of the "Show" button and of each period.
import type { EvaluationPeriod } from '../../api/results';
import { timestampMs } from '../../components/charts/chartFormat';
import { type DateRange, rowDate } from './rows';
import { dateText } from '../../lib/text';

const DAY_MS = 86_400_000;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const dayMs = (date: string) => Date.parse(`${date}T00:00:00Z`);

/** The range moved inside the data's first and last date (and put the right way round). */
export function clampRange(range: DateRange, first: string, last: string): DateRange {
  let min = range.min < first ? first : range.min > last ? last : range.min;
  let max = range.max > last ? last : range.max < first ? first : range.max;
  if (min > max) [min, max] = [max, min];
  return { min, max };
}

/**
 * The last day a run simulated: a row holds the step ending at its stamp, so a last row
 * stamped at midnight closes the day before (the scenario views and the builder say the same).
 * A single row is its own day.
 */
export function lastSimulatedDay(timestamps: readonly string[]): string {
  const stamp = timestamps.at(-1);
  if (stamp === undefined) return '';
  const ms = timestampMs(stamp);
  if (timestamps.length < 2 || ms === undefined || ms % DAY_MS !== 0) return rowDate(stamp);
  return dateText(ms - DAY_MS);
}

/** A range that reaches the last simulated day takes in the row stamped after it. */
export const throughLastRow = (range: DateRange, lastDay: string, lastRow: string): DateRange =>
  range.max >= lastDay ? { ...range, max: lastRow } : range;

/** The last `days` days of the data. */
export function lastDays(first: string, last: string, days: number): DateRange {
  const end = dayMs(last);
  if (Number.isNaN(end)) return { min: first, max: last };
  return clampRange({ min: dateText(end - days * DAY_MS), max: last }, first, last);
}

/** One button per calendar year when the data spans 2 to 24 of them. */
export function yearChoices(first: string, last: string): number[] {
  const from = Number(first.slice(0, 4));
  const to = Number(last.slice(0, 4));
  if (!Number.isInteger(from) || !Number.isInteger(to)) return [];
  const span = to - from + 1;
  if (span < 2 || span > 24) return [];
  return Array.from({ length: span }, (_, i) => from + i);
}

export const yearRange = (year: number, first: string, last: string) => clampRange({ min: `${year}-01-01`, max: `${year}-12-31` }, first, last);

const isWholeRun = (range: DateRange | undefined, first: string, last: string) => !range || (range.min <= first && range.max >= last);

function dayMonth(date: string): string {
  const month = MONTHS[Number(date.slice(5, 7)) - 1] ?? date.slice(5, 7);
  return `${Number(date.slice(8, 10))} ${month}`;
}

/** "Whole run", "3 Feb – 9 Mar 2001" within one year, else "3 Feb 2001 – 9 Mar 2003". */
export function rangeLabel(range: DateRange | undefined, first: string, last: string): string {
  if (!range || isWholeRun(range, first, last)) return 'Whole run';
  const sameYear = range.min.slice(0, 4) === range.max.slice(0, 4);
  const end = `${dayMonth(range.max)} ${range.max.slice(0, 4)}`;
  return sameYear ? `${dayMonth(range.min)} – ${end}` : `${dayMonth(range.min)} ${range.min.slice(0, 4)} – ${end}`;
}

/** "Calibration (1955–1980)", or "Validation (2001)" within one year. */
export function periodLabel(period: EvaluationPeriod): string {
  const name = period.name.charAt(0).toUpperCase() + period.name.slice(1).toLowerCase();
  const from = period.start.slice(0, 4);
  const to = period.end.slice(0, 4);
  return from === to ? `${name} (${from})` : `${name} (${from}–${to})`;
}

/** The period a project opens on: the one named CALIBRATION, else the first. */
export function openingPeriod(periods: readonly EvaluationPeriod[]): string {
  const calibration = periods.find((p) => p.name.toUpperCase() === 'CALIBRATION');
  return (calibration ?? periods[0])?.name ?? 'all';
}

export function periodRange(periods: readonly EvaluationPeriod[], name: string, first: string, last: string): DateRange | undefined {
  const period = periods.find((p) => p.name === name);
  return period ? clampRange({ min: period.start, max: period.end }, first, last) : undefined;
}
