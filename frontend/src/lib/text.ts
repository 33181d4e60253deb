// The small text rules every view reads model files and server answers by, the same as the
// server's: Unicode white space, words, lines, and the "YYYY-MM-DD" date text.

// The Unicode White_Space characters. JavaScript's \s differs: it misses U+0085 and takes
// U+FEFF, a byte-order mark, which is no white space.
const WHITE = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const WHITE_RUN = new RegExp(`[${WHITE}]+`);
const WHITE_OR_COMMA_RUN = new RegExp(`[${WHITE},]+`);
const EDGE_WHITE = new RegExp(`^[${WHITE}]+|[${WHITE}]+$`, 'g');

const trimText = (text: string) => text.replace(EDGE_WHITE, '');

/** The words between runs of Unicode white space; with `commas`, commas part words too, as Raven reads its files. */
export function words(text: string, options: { commas?: boolean } = {}): string[] {
  return text.split(options.commas ? WHITE_OR_COMMA_RUN : WHITE_RUN).filter(Boolean);
}

/**
 * The lines of a text without their endings: a line ends at a line feed, a carriage return
 * before it (or ending the text) belongs to the ending. A final line ending gives no extra
 * empty line and an empty text no line, unless `keepLastEmpty`: then joining the lines with
 * "\n" gives the text back (its carriage returns aside).
 */
export function splitLines(text: string, options: { keepLastEmpty?: boolean } = {}): string[] {
  const lines = text.split(/\r?\n/);
  const last = lines.length - 1;
  if (lines[last]!.endsWith('\r')) lines[last] = lines[last]!.slice(0, -1);
  else if (lines[last] === '' && !options.keepLastEmpty) lines.pop();
  return lines;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The UTC calendar date of a moment as "YYYY-MM-DD". */
export function dateText(moment: Date | number): string {
  const d = typeof moment === 'number' ? new Date(moment) : moment;
  if (Number.isNaN(d.getTime())) throw new RangeError('A date text needs a valid date.');
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

// A year-first stamp: the date, then a time of day after a "T" or blanks, an offset after
// the time and any "Z".
const STAMP = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:(?:T|[ \t]+)(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.\d+)?)?(?:[+-]\d{2}:\d{2})?)?Z*$/;

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const leap = (year: number) => year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
const daysIn = (year: number, month: number) => (month === 2 && leap(year) ? 29 : MONTH_DAYS[month - 1]!);

/**
 * The calendar date a year-first time stamp names, as "YYYY-MM-DD": its time of day is
 * dropped and an offset or "Z" is not applied (the day the stamp writes is its day).
 * Undefined when the text is no such stamp or names no real date or time of day.
 */
export function stampDate(stamp: string): string | undefined {
  const m = STAMP.exec(trimText(stamp));
  if (!m) return undefined;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return undefined;
  if (m[4] !== undefined && (Number(m[4]) > 23 || Number(m[5]) > 59 || Number(m[6] ?? 0) > 59)) return undefined;
  return `${m[1]}-${pad(month)}-${pad(day)}`;
}

/** A server's text as a sentence of a longer one: trimmed, with a full stop unless it ends in one already. */
export function sentence(text: string): string {
  const trimmed = trimText(text);
  return trimmed === '' || /[.!?…]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

/** A time step in minutes as the reports name it: "hourly", "3-hourly", "15-minute", "2-day"; empty for a day or a step not known. */
function stepAdjective(minutes: number | null | undefined): string {
  if (typeof minutes !== 'number' || !Number.isInteger(minutes) || minutes <= 0 || minutes === 1440) return '';
  if (minutes % 1440 === 0) return `${minutes / 1440}-day`;
  if (minutes === 60) return 'hourly';
  if (minutes % 60 === 0) return `${minutes / 60}-hourly`;
  return `${minutes}-minute`;
}

/**
 * A count of a run's records named by the run's time step, as the reports name them:
 * "7,139 days" on a daily run or one whose step is not known, "45,072 hourly steps",
 * "28,800 15-minute steps"; `short` writes days as "7,139 d", beside a figure.
 */
export function recordCount(n: number, stepMinutes: number | null | undefined, { short = false } = {}): string {
  const count = n.toLocaleString('en-US');
  const adjective = stepAdjective(stepMinutes);
  if (adjective) return `${count} ${adjective} ${n === 1 ? 'step' : 'steps'}`;
  if (short) return `${count} d`;
  return `${count} ${n === 1 ? 'day' : 'days'}`;
}
