// Relative times as the dashboard and the workspace panels write them.
import { type DateFormats, formatDate, formatTime, readDateFormats } from '../components/charts/chartFormat';

const DEFAULT_DATE_FORMATS: DateFormats = readDateFormats(undefined);

/** The local calendar date of a moment in the user's date format. */
function localDate(ms: number, formats: DateFormats): string {
  const d = new Date(ms);
  return formatDate({ year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() }, formats.date);
}

/** Dashboard rows: "just now", "5m ago", "3h ago", "2d ago", else the date in the user's format. */
export function updatedAgo(iso: string | null | undefined, now = Date.now(), formats: DateFormats = DEFAULT_DATE_FORMATS): string {
  if (!iso) return '';
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return '';
  const minutes = Math.floor((now - then) / 60_000);
  if (minutes < 2) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return localDate(then, formats);
}

/** Workspace panels: "now", "5m", "3h", "2d", else the date in the user's format; rounded. */
export function shortAgo(time: string | number | null | undefined, now = Date.now(), formats: DateFormats = DEFAULT_DATE_FORMATS): string {
  if (time === null || time === undefined || time === '') return '';
  const then = typeof time === 'number' ? (time < 1e12 ? time * 1000 : time) : Date.parse(time);
  if (Number.isNaN(then)) return '';
  const seconds = (now - then) / 1000;
  if (seconds < 45) return 'now';
  if (seconds < 3600) return `${Math.max(1, Math.round(seconds / 60))}m`;
  if (seconds < 86_400) return `${Math.round(seconds / 3600)}h`;
  if (seconds < 7 * 86_400) return `${Math.round(seconds / 86_400)}d`;
  return localDate(then, formats);
}

/** "3 minutes ago" style text for the results panel. */
export function agoInWords(time: string | null | undefined, now = Date.now()): string {
  if (!time) return '';
  const then = Date.parse(time);
  if (Number.isNaN(then)) return '';
  const seconds = Math.max(0, (now - then) / 1000);
  const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'} ago`;
  if (seconds < 45) return 'just now';
  if (seconds < 3600) return plural(Math.max(1, Math.round(seconds / 60)), 'minute');
  if (seconds < 86_400) return plural(Math.round(seconds / 3600), 'hour');
  return plural(Math.round(seconds / 86_400), 'day');
}

/**
 * A moment in local time in the user's date and time formats (the preferences' defaults,
 * YYYY-MM-DD and 24 hours, unless given), not the browser locale's own order.
 */
export function localDateTime(time: string | number | null | undefined, formats: DateFormats = DEFAULT_DATE_FORMATS): string {
  if (time === null || time === undefined || time === '') return '';
  const then = typeof time === 'number' ? (time < 1e12 ? time * 1000 : time) : Date.parse(time);
  if (Number.isNaN(then)) return '';
  const d = new Date(then);
  const parts = { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate(), hour: d.getHours(), minute: d.getMinutes() };
  return `${formatDate(parts, formats.date)} ${formatTime(parts, formats.time)}`;
}

/** "about 3 min left", "under a minute left". */
export function timeLeftText(seconds: number): string {
  if (seconds < 60) return 'under a minute left';
  if (seconds < 3600) return `about ${Math.round(seconds / 60)} min left`;
  const h = Math.floor(seconds / 3600);
  return `about ${h} h ${String(Math.round((seconds % 3600) / 60)).padStart(2, '0')} min left`;
}

/**
 * The time left of work done step by step, at the pace so far: the time since it started
 * over the steps done, times the steps left. Null before the first step or without a start.
 */
export function secondsLeft(startedAt: string | null | undefined, done: number, total: number, now = Date.now()): number | null {
  const started = startedAt ? Date.parse(startedAt) : NaN;
  if (!Number.isFinite(started) || done < 1 || total <= done) return null;
  return (((now - started) / 1000 / done) * (total - done));
}

/**
 * The time left of a run that reports the share of its simulation done (0 to 1), at the pace
 * so far. Null before 5 % is done, when the pace says little yet, or without a start.
 */
export function runSecondsLeft(startedAt: string | null | undefined, progress: number | null | undefined, now = Date.now()): number | null {
  const started = startedAt ? Date.parse(startedAt) : NaN;
  if (!Number.isFinite(started) || progress == null || !(progress >= 0.05) || progress >= 1) return null;
  const elapsed = (now - started) / 1000;
  return elapsed > 0 ? (elapsed / progress) * (1 - progress) : null;
}
