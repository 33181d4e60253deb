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

/**
 * The tick writer of a logarithmic axis over values from `min` to `max`: one notation for
 * every tick, so that "0.01" never stands beside "1.0e-3". Plain decimals from 0.0001 up to a
 * million, the range of river flows in m³/s, so that every model's axis reads alike;
 * exponents where the axis reaches beyond.
 */
export function logAxisNumber(min: number, max: number): (value: number) => string {
  const exponent = (Number.isFinite(min) && min > 0 && min < 1e-4) || (Number.isFinite(max) && max >= 1e6);
  return (value) => {
    if (!Number.isFinite(value) || value <= 0) return '';
    if (exponent) return value.toExponential(0).replace('e+', 'e');
    return String(Number(value.toPrecision(6)));
  };
}

const TOOLTIP_NUMBER = new Intl.NumberFormat('en-US', { maximumFractionDigits: 4, useGrouping: false });

/** What a tooltip says for a line without a value at the hovered point. */
export const NO_VALUE = 'no value';

/** A tooltip value with up to four decimals and its unit; "no value" for a missing one. */
export function tooltipNumber(value: number | null | undefined, unit?: string): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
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

/** A "YYYY-MM-DD" day as the user's date format writes it; any other text as it stands. */
export const formatDay = (day: string, formats: DateFormats) => formatStampDate(day, formats);

/** "first to last" in the user's date format. */
export const formatPeriod = (period: { start: string; end: string }, formats: DateFormats) =>
  `${formatDay(period.start, formats)} to ${formatDay(period.end, formats)}`;

const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const isLeap = (year: number) => year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);

/**
 * The "YYYY-MM-DD" day a text typed in the user's date format names: its three numbers in
 * the format's order, parted by "/", "-", "." or blanks; a year-first "YYYY-MM-DD" is read
 * in any format (what a paste from a model file gives). Undefined for anything else and for
 * days that do not exist.
 */
export function parseDay(text: string, format: DateFormat): string | undefined {
  const parts = text.trim().split(/[/.\-\s]+/);
  if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return undefined;
  const yearFirst = parts[0]!.length === 4;
  const [y, m, d] = yearFirst
    ? [parts[0]!, parts[1]!, parts[2]!]
    : format === 'MM/DD/YYYY'
      ? [parts[2]!, parts[0]!, parts[1]!]
      : [parts[2]!, parts[1]!, parts[0]!];
  if (y.length !== 4 || m.length > 2 || d.length > 2) return undefined;
  const [year, month, day] = [Number(y), Number(m), Number(d)];
  if (month < 1 || month > 12 || day < 1) return undefined;
  const last = month === 2 && isLeap(year) ? 29 : DAYS_IN_MONTH[month - 1]!;
  if (day > last) return undefined;
  return `${y}-${pad(month)}-${pad(day)}`;
}

const DAY_IN_TEXT = /(?<![\d-])(\d{4})-(\d{2})-(\d{2})(?![\d-])/g;

/** A text the server wrote with each "YYYY-MM-DD" day in it rewritten in the user's date format. */
export function datesInText(text: string, formats: DateFormats): string {
  if (formats.date === 'YYYY-MM-DD') return text;
  return text.replace(DAY_IN_TEXT, (whole: string) => formatStampDate(whole, formats));
}
