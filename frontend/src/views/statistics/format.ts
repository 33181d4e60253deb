// How the Statistics view writes the numbers and lists of an answer.
import { isRecord } from '../../lib/storage';

export const DASH = '—';

export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

const grouped = (n: number) => n.toLocaleString(undefined, { maximumFractionDigits: 0 });
const fixed = (n: number, decimals: number) => n.toLocaleString(undefined, { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: false });

/** Integers with digit grouping, other numbers with 4 decimals, anything else "—". */
export function formatFigure(value: unknown): string {
  if (!isFiniteNumber(value)) return DASH;
  return Number.isInteger(value) ? grouped(value) : fixed(value, 4);
}

/** "return_level" -> "Return level". */
export function humanKey(key: string): string {
  const spaced = key.replace(/_/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** One value of the generic result list, or null when it is not shown. */
export function formatListValue(key: string, value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return formatFigure(value);
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean') return value ? 'Yes' : 'No';
  if (!Array.isArray(value)) return null;
  if (value.length === 0) return DASH;
  const allNumbers = value.every((v) => typeof v === 'number');
  if (key === 'confidence_interval' && value.length === 2 && allNumbers) return `[${value.map((v) => fixed(v as number, 4)).join(', ')}]`;
  if (allNumbers) return value.length > 8 ? `${value.length} values` : value.map((v) => fixed(v as number, 4)).join(', ');
  if (value.length > 8) return `${value.length} items`;
  return value.slice(0, 6).map(itemText).join(', ');
}

function itemText(item: unknown): string {
  if (typeof item === 'string') return item;
  if (typeof item === 'number') return formatFigure(item);
  return JSON.stringify(item) ?? String(item);
}

/** The rows of the generic result list: every top-level key whose value is not an object. */
export function resultRows(answer: unknown, exclude: readonly string[] = []): { key: string; label: string; value: string }[] {
  if (!isRecord(answer)) return [];
  const rows: { key: string; label: string; value: string }[] = [];
  for (const [key, value] of Object.entries(answer)) {
    if (exclude.includes(key) || isRecord(value)) continue;
    const text = formatListValue(key, value);
    if (text !== null) rows.push({ key, label: humanKey(key), value: text });
  }
  return rows;
}

export interface HistogramBin {
  lower: number;
  upper: number;
  count: number;
}

/** 12 equal bins from the minimum to the maximum; equal values get bins of width 1/12. */
export function histogram(values: readonly number[], bins = 12): HistogramBin[] {
  const finite = values.filter(Number.isFinite);
  if (finite.length === 0) return [];
  let min = Infinity;
  let max = -Infinity;
  for (const v of finite) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const width = max > min ? (max - min) / bins : 1 / bins;
  const out: HistogramBin[] = Array.from({ length: bins }, (_, i) => ({ lower: min + i * width, upper: min + (i + 1) * width, count: 0 }));
  for (const v of finite) out[Math.min(bins - 1, Math.floor((v - min) / width))]!.count += 1;
  return out;
}

/** A histogram bin's label: its bounds with `decimals` decimals joined by an en dash. */
export const binLabel = (bin: HistogramBin, decimals: number) => `${fixed(bin.lower, decimals)}–${fixed(bin.upper, decimals)}`;

/** Return levels and bounds: grouped whole numbers from 1000, 1 decimal from 10, else 2. */
export function formatLevel(value: unknown): string {
  if (!isFiniteNumber(value)) return DASH;
  const size = Math.abs(value);
  if (size >= 1000) return grouped(value);
  return fixed(value, size >= 10 ? 1 : 2);
}

/** An exceedance probability as a percentage: 0 decimals from 10 %, 1 from 1 %, else 2. */
export function formatChance(probability: unknown): string {
  if (!isFiniteNumber(probability)) return DASH;
  const percent = probability * 100;
  const size = Math.abs(percent);
  return `${fixed(percent, size >= 10 ? 0 : size >= 1 ? 1 : 2)}%`;
}

/** A Sen slope: "0", 1 decimal from 100, 3 decimals from 1, else 3 significant digits. */
export function formatSlope(slope: number): string {
  if (slope === 0) return '0';
  const size = Math.abs(slope);
  if (size >= 100) return fixed(slope, 1);
  if (size >= 1) return fixed(slope, 3);
  return slope.toPrecision(3);
}

/** Parameter figures: exponent form for large or tiny magnitudes, else 4 significant digits. */
export function formatParameter(value: unknown): string {
  if (!isFiniteNumber(value)) return DASH;
  const size = Math.abs(value);
  if (size >= 1000 || (size > 0 && size < 0.001)) return value.toExponential(3);
  return value.toPrecision(4);
}

/** A share as a whole percentage, "—" when not finite. */
export function formatShare(share: unknown): string {
  return isFiniteNumber(share) ? `${Math.round(share * 100)}%` : DASH;
}

/** A number with 4 decimals, "—" when not finite. */
export function formatFour(value: unknown): string {
  return isFiniteNumber(value) ? fixed(value, 4) : DASH;
}
