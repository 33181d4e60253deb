// Chart rows: one per time step, filtered by date, transformed and thinned before drawing.
// Kept as columns of numbers (NaN for a missing value) so that long runs stay quick.
import { timestampMs } from '../../components/charts/chartFormat';
import { stampDate } from '../../lib/text';

export interface RowTable {
  timestamps: string[];
  /** YYYY-MM-DD of each row, for the date filter. */
  dates: string[];
  /** Milliseconds of each row, or NaN when a time stamp cannot be read as a date. */
  times: Float64Array;
  /** One column per series; NaN marks a missing value. */
  columns: Float64Array[];
}

const PLAIN_DAY = /^\d{4}-\d{2}-\d{2}$/;

/** The milliseconds and calendar date of a time stamp; a plain day is read without the general parser. */
function stampOf(timestamp: string): { ms: number; date: string } {
  if (PLAIN_DAY.test(timestamp)) {
    const ms = Date.UTC(Number(timestamp.slice(0, 4)), Number(timestamp.slice(5, 7)) - 1, Number(timestamp.slice(8, 10)));
    return { ms, date: timestamp };
  }
  const ms = timestampMs(timestamp);
  return { ms: ms ?? NaN, date: stampDate(timestamp) ?? timestamp.slice(0, 10) };
}

/** The date part of a time stamp: its calendar date, else its first ten characters. */
export const rowDate = (timestamp: string) => stampOf(timestamp).date;

export function toColumn(values: readonly (number | null | undefined)[], length: number): Float64Array {
  const column = new Float64Array(length);
  for (let i = 0; i < length; i += 1) {
    const v = values[i];
    column[i] = typeof v === 'number' && Number.isFinite(v) ? v : NaN;
  }
  return column;
}

/** Rows up to the shortest series; the time stamps are those of the first. */
export function buildRows(series: readonly { timestamps: readonly string[]; values: readonly (number | null)[] }[]): RowTable {
  if (series.length === 0) return { timestamps: [], dates: [], times: new Float64Array(0), columns: [] };
  const length = Math.min(...series.map((s) => Math.min(s.timestamps.length, s.values.length)));
  const timestamps = series[0]!.timestamps.slice(0, length);
  const times = new Float64Array(length);
  const dates: string[] = new Array(length);
  for (let i = 0; i < length; i += 1) {
    const stamp = stampOf(timestamps[i]!);
    times[i] = stamp.ms;
    dates[i] = stamp.date;
  }
  return { timestamps, dates, times, columns: series.map((s) => toColumn(s.values, length)) };
}

export interface DateRange {
  min: string;
  max: string;
}

/** The rows whose date lies in the range, both ends included. */
export function filterRows(table: RowTable, range: DateRange | undefined): RowTable {
  if (!range) return table;
  const kept: number[] = [];
  for (let i = 0; i < table.dates.length; i += 1) {
    const d = table.dates[i]!;
    if (d >= range.min && d <= range.max) kept.push(i);
  }
  if (kept.length === table.dates.length) return table;
  return pickRows(table, kept);
}

export function pickRows(table: RowTable, rows: readonly number[]): RowTable {
  const times = new Float64Array(rows.length);
  rows.forEach((r, i) => (times[i] = table.times[r]!));
  return {
    timestamps: rows.map((r) => table.timestamps[r]!),
    dates: rows.map((r) => table.dates[r]!),
    times,
    columns: table.columns.map((column) => {
      const out = new Float64Array(rows.length);
      rows.forEach((r, i) => (out[i] = column[r]!));
      return out;
    }),
  };
}

export type Transform = 'raw' | 'cumulative' | 'rate' | 'moving-average';

/** The column transformed over the rows shown. */
export function transformColumn(column: Float64Array, transform: Transform, window = 7): Float64Array {
  const n = column.length;
  const out = new Float64Array(n);
  if (transform === 'raw') return column;
  if (transform === 'cumulative') {
    let sum = NaN;
    for (let i = 0; i < n; i += 1) {
      const v = column[i]!;
      if (!Number.isNaN(v)) sum = Number.isNaN(sum) ? v : sum + v;
      out[i] = sum;
    }
    return out;
  }
  if (transform === 'rate') {
    out[0] = NaN;
    for (let i = 1; i < n; i += 1) out[i] = column[i]! - column[i - 1]!;
    return out;
  }
  const size = Math.max(1, Math.floor(window));
  let sum = 0;
  let count = 0;
  for (let i = 0; i < n; i += 1) {
    const v = column[i]!;
    if (!Number.isNaN(v)) {
      sum += v;
      count += 1;
    }
    if (i >= size) {
      const leaving = column[i - size]!;
      if (!Number.isNaN(leaving)) {
        sum -= leaving;
        count -= 1;
      }
    }
    out[i] = count > 0 ? sum / count : NaN;
  }
  return out;
}

export const ROW_LIMIT = 1500;
export const SCATTER_LIMIT = 2500;

/**
 * The rows kept for drawing: all of them up to the limit; otherwise, per bucket, its first
 * row and the rows of each numeric column's smallest and largest value, and the last row.
 */
export function thinRows(columns: readonly Float64Array[], rowCount: number, limit = ROW_LIMIT): number[] {
  if (rowCount <= limit) return Array.from({ length: rowCount }, (_, i) => i);
  const stride = Math.max(1, Math.floor(rowCount / 50));
  const numeric = columns.filter((column) => {
    for (let i = 0; i < rowCount; i += stride) if (!Number.isNaN(column[i]!)) return true;
    return false;
  });
  const buckets = Math.max(1, Math.floor(limit / (1 + 2 * numeric.length)));
  const size = Math.ceil(rowCount / buckets);
  const kept: number[] = [];
  for (let start = 0; start < rowCount; start += size) {
    const end = Math.min(rowCount, start + size);
    const rows = new Set<number>([start]);
    for (const column of numeric) {
      let low = -1;
      let high = -1;
      let lowest = Infinity;
      let highest = -Infinity;
      for (let i = start; i < end; i += 1) {
        const v = column[i]!;
        // NaN fails both comparisons, so missing values are passed over.
        if (v < lowest) {
          lowest = v;
          low = i;
        }
        if (v > highest) {
          highest = v;
          high = i;
        }
      }
      if (low >= 0) rows.add(low);
      if (high >= 0) rows.add(high);
    }
    kept.push(...[...rows].sort((a, b) => a - b));
  }
  if (kept[kept.length - 1] !== rowCount - 1) kept.push(rowCount - 1);
  return kept;
}

export interface ThresholdShare {
  above: number;
  below: number;
}

/** Percent of the values above and below the threshold; values equal to it count in neither share. */
export function thresholdShare(column: Float64Array, threshold: number): ThresholdShare | undefined {
  let above = 0;
  let below = 0;
  let count = 0;
  for (const v of column) {
    if (Number.isNaN(v)) continue;
    count += 1;
    if (v > threshold) above += 1;
    else if (v < threshold) below += 1;
  }
  return count === 0 ? undefined : { above: (100 * above) / count, below: (100 * below) / count };
}

/** The axis title of a transformed unit. */
export function transformedTitle(unit: string, transform: Transform, window: number): string {
  if (transform === 'rate') return `Δ ${unit}`;
  if (transform === 'cumulative') return `Σ ${unit}`;
  if (transform === 'moving-average') return `${unit} (MA-${Math.max(1, Math.floor(window))})`;
  return unit;
}
