// How charts write numbers and dates: axis ticks, tooltip values, and dates in the user's
// date and time formats.
import { isRecord } from '../../lib/storage';
import { stampDate } from '../../lib/text';

/**
 * An axis tick: exponent form with one decimal for very large or very small magnitudes,
 * integers as they are, else fewer decimals the larger the number.
 */
export function axisNumber(value: number): string {
  if (!Number.isFinite(value)) return '';
  const magnitude = Math.abs(value);
  if (value !== 0 && (magnitude >= 1e6 || magnitude < 0.001)) return value.toExponential(1).replace('e+', 'e');
  if (Number.isInteger(value)) return String(value);
  const decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
  const rounded = Number(value.toFixed(decimals));
  // Two decimals would write 0.004 as 0, which a logarithmic axis shows as a tick of zero.
  return rounded === 0 ? value.toExponential(1).replace('e+', 'e') : String(rounded);
}

const TOOLTIP_NUMBER = new Intl.NumberFormat('en-US', { maximumFractionDigits: 4, useGrouping: false });

/** A tooltip value with up to four decimals and its unit; "—" for a missing value. */
export function tooltipNumber(value: number | null | undefined, unit?: string): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  const text = TOOLTIP_NUMBER.format(value);
  return unit ? `${text} ${unit}` : text;
}

export type DateFormat = 'YYYY-MM-DD' | 'DD/MM/YYYY' | 'MM/DD/YYYY' | 'YYYY/MM/DD';
export type TimeFormat = '24h' | '12h';

export interface DateFormats {
  date: DateFormat;
  time: TimeFormat;
}

const DATE_FORMATS: readonly DateFormat[] = ['YYYY-MM-DD', 'DD/MM/YYYY', 'MM/DD/YYYY', 'YYYY/MM/DD'];

/** The date and time formats of the (effective) preferences. */
export function readDateFormats(preferences: unknown): DateFormats {
  const section = isRecord(preferences) && isRecord(preferences.data_formats) ? preferences.data_formats : {};
  const date = DATE_FORMATS.includes(section.date_format as DateFormat) ? (section.date_format as DateFormat) : 'YYYY-MM-DD';
  return { date, time: section.timestamp_format === '12h' ? '12h' : '24h' };
}

export interface TimestampParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
  hasTime: boolean;
}

const TIMESTAMP = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?/;

/** The parts of a "YYYY-MM-DD[ HH:MM[:SS]]" text; undefined for anything else. */
export function timestampParts(text: string): TimestampParts | undefined {
  const match = TIMESTAMP.exec(text);
  if (!match) return undefined;
  const [, y, mo, d, h, mi, s] = match;
  const parts = {
    year: Number(y),
    month: Number(mo),
    day: Number(d),
    hour: h ? Number(h) : 0,
    minute: mi ? Number(mi) : 0,
    second: s ? Number(s) : 0,
    hasTime: h !== undefined,
  };
  if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 24) return undefined;
  return parts;
}

/** Milliseconds since the epoch, reading the time stamp as UTC (Raven's times carry no zone). */
export function timestampMs(text: string): number | undefined {
  const p = timestampParts(text);
  return p ? Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second) : undefined;
}

export function partsOfMs(ms: number): TimestampParts {
  const d = new Date(ms);
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    hasTime: true,
  };
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function formatDate(p: Pick<TimestampParts, 'year' | 'month' | 'day'>, format: DateFormat): string {
  const y = pad(p.year, 4);
  const m = pad(p.month);
  const d = pad(p.day);
  if (format === 'DD/MM/YYYY') return `${d}/${m}/${y}`;
  if (format === 'MM/DD/YYYY') return `${m}/${d}/${y}`;
  if (format === 'YYYY/MM/DD') return `${y}/${m}/${d}`;
  return `${y}-${m}-${d}`;
}

export function formatTime(p: Pick<TimestampParts, 'hour' | 'minute'>, format: TimeFormat): string {
  if (format === '24h') return `${pad(p.hour)}:${pad(p.minute)}`;
  const hour = p.hour % 12 === 0 ? 12 : p.hour % 12;
  return `${hour}:${pad(p.minute)} ${p.hour < 12 ? 'AM' : 'PM'}`;
}

/** A time stamp in the user's formats; the time only when there is one other than midnight. */
export function formatTimestamp(value: string | number, formats: DateFormats): string {
  const parts = typeof value === 'number' ? partsOfMs(value) : timestampParts(value);
  if (!parts) return String(value);
  const date = formatDate(parts, formats.date);
  const midnight = parts.hour === 0 && parts.minute === 0;
  return parts.hasTime && !midnight ? `${date} ${formatTime(parts, formats.time)}` : date;
}

/** The calendar date of a time stamp in the user's date format; the stamp as it stands when it names none. */
export function formatStampDate(stamp: string, formats: DateFormats): string {
  const day = stampDate(stamp);
  return day === undefined ? stamp : formatTimestamp(day, formats);
}
