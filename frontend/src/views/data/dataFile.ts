// The texts the sidebar and the data file view show for one catalogue entry.
import type { DataCatalogEntry } from '../../api/types';
import { isRecord } from '../../lib/storage';
import { isRavenInput } from '../model-config/mainFiles';

const spaced = (text: string) => text.replace(/_/g, ' ');

/** The sidebar lists the data files, not the model's Raven input files. */
export const isDataRow = (entry: DataCatalogEntry) => !isRavenInput(entry.name ?? '');

/** The sidebar row's subtitle. */
export function entrySubtitle(entry: DataCatalogEntry): string {
  if (entry.format === 'ensim') return 'EnSim table';
  if (entry.semantic_type) return spaced(entry.semantic_type);
  if (entry.attach_role) return `Model ${entry.attach_role}`;
  return 'Data file';
}

export function typeLabel(entry: DataCatalogEntry | undefined): string {
  if (entry?.format === 'ensim') return entry.columns?.length ? `EnSim table (${entry.columns.join(', ')})` : 'EnSim table';
  if (!entry?.semantic_type) return 'Not detected';
  const text = spaced(entry.semantic_type);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function usedByLabel(entry: DataCatalogEntry | undefined): string {
  if (entry?.raven_file) return `${entry.attach_role ?? 'forcing'}, through ${entry.raven_file}`;
  if (entry?.read_by_model === true) return entry.read_through ? `Model input, named in ${entry.read_through}` : 'Model input';
  if (entry?.attach_role) return entry.attach_role;
  if (entry?.read_by_model === false) return entry.in_model_dir ? 'Not read by the model: no model file names it' : 'Not attached';
  return entry?.in_model_dir ? 'Model input' : 'Not attached';
}

/** Bytes as "812 B", "14 KB" or "2.3 MB"; "—" when the size is unknown. */
/** Where the file lies: the catalog names the model folder "." when it is the project's own folder. */
export function locationLabel(location: string | null | undefined): string {
  if (!location) return '—';
  return location === '.' ? 'The model folder' : location === 'data' ? "The project's data folder" : location;
}

export function formatSize(bytes: number | undefined | null): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The editor's role for the answer's "rvt_role". */
export const editorRole = (rvtRole: string | undefined) => (rvtRole === 'gauge' ? 'forcing' : 'observation');

export const cellText = (value: unknown) => (value === null || value === undefined ? '' : typeof value === 'object' ? JSON.stringify(value) : String(value));

/** The facts of a stored series shown beside its chart: the record, its period and its gaps. */
export interface SeriesFacts {
  records: number;
  present: number;
  start: string | null;
  end: string | null;
  /** The usual step between records in milliseconds, when the time stamps are dates. */
  stepMs: number | null;
  /** Runs of missing values or of skipped time steps, first to last missing time. */
  gaps: { from: string; to: string; steps: number }[];
}

const stamp = (text: string) => {
  const ms = Date.parse(/^\d{4}-\d{2}-\d{2}$/.test(text) ? `${text}T00:00:00Z` : text.includes('T') || /Z|[+-]\d\d:?\d\d$/.test(text) ? text : `${text.replace(' ', 'T')}Z`);
  return Number.isFinite(ms) ? ms : NaN;
};

/** The most common step between consecutive time stamps; null when they are not dates. */
function usualStep(times: readonly number[]): number | null {
  const counts = new Map<number, number>();
  for (let i = 1; i < times.length; i += 1) {
    const d = times[i]! - times[i - 1]!;
    if (Number.isFinite(d) && d > 0) counts.set(d, (counts.get(d) ?? 0) + 1);
  }
  let best: number | null = null;
  for (const [d, n] of counts) if (best === null || n > counts.get(best)! || (n === counts.get(best)! && d < best)) best = d;
  return best;
}

const isValue = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const iso = (ms: number) => new Date(ms).toISOString().replace('T00:00:00.000Z', '').replace('.000Z', 'Z');

/**
 * The record count, period and gaps of a series: a gap is a run of missing values, or of
 * time steps the file skips, named by its first and last missing time.
 */
export function seriesFacts(timestamps: readonly string[], values: readonly unknown[]): SeriesFacts {
  const n = Math.min(timestamps.length, values.length);
  const times = timestamps.slice(0, n).map(stamp);
  const step = times.every(Number.isFinite) ? usualStep(times) : null;
  const gaps: SeriesFacts['gaps'] = [];
  // The gap being read, extended while the values stay missing or the steps skipped.
  const extend = (from: string, to: string, steps: number) => {
    const last = gaps[gaps.length - 1];
    if (last && openGap) {
      last.to = to;
      last.steps += steps;
    } else {
      gaps.push({ from, to, steps });
    }
    openGap = true;
  };
  let openGap = false;
  let present = 0;
  for (let i = 0; i < n; i += 1) {
    if (step !== null && i > 0) {
      const skipped = Math.round((times[i]! - times[i - 1]!) / step) - 1;
      if (skipped > 0) extend(iso(times[i - 1]! + step), iso(times[i]! - step), skipped);
    }
    if (isValue(values[i])) {
      present += 1;
      openGap = false;
    } else {
      extend(timestamps[i]!, timestamps[i]!, 1);
    }
  }
  return { records: n, present, start: n > 0 ? timestamps[0]! : null, end: n > 0 ? timestamps[n - 1]! : null, stepMs: step, gaps };
}

/** The time stamp and value columns of a stored file from its first row's columns. */
export function seriesColumns(columns: readonly string[]): { timestamp: string; value: string } | null {
  if (columns.length < 2) return null;
  const timestamp = columns.find((c) => /^(timestamp|date|datetime|time)$/i.test(c)) ?? columns[0]!;
  const value = columns.find((c) => /^value$/i.test(c)) ?? columns.find((c) => c !== timestamp)!;
  return { timestamp, value };
}

/** The columns of a stored file that may be drawn: all but its time stamp. */
export function valueColumns(columns: readonly string[]): string[] {
  const picked = seriesColumns(columns);
  return picked ? columns.filter((c) => c !== picked.timestamp) : [];
}

/** "Daily", "Hourly", or the step in hours or days. */
export function stepLabel(ms: number | null): string {
  if (ms === null) return 'Irregular';
  const hours = ms / 3_600_000;
  if (hours === 24) return 'Daily';
  if (hours === 1) return 'Hourly';
  return hours < 24 ? `Every ${hours} hours` : `Every ${hours / 24} days`;
}

const FILL_WORDS: Record<string, string> = {
  zero: 'with zeros',
  linear: 'by linear interpolation',
  nearest: 'from the nearest value',
  ffill: 'with the value before',
  bfill: 'with the value after',
  mean: "with the series' mean",
};

/** The Gaps figure: the gaps in the file, else the rows its import filled, so a filled file is not taken for a complete one. */
export function gapsText(gaps: SeriesFacts['gaps'], entry: DataCatalogEntry | undefined): string {
  if (gaps.length > 0) return `${gaps.length.toLocaleString()} (${gaps.reduce((n, g) => n + g.steps, 0).toLocaleString()} missing steps)`;
  const filled = isRecord(entry?.filled_gaps) ? entry.filled_gaps : null;
  const rows = typeof filled?.rows === 'number' ? filled.rows : 0;
  if (!filled || rows <= 0) return 'None';
  const how = FILL_WORDS[String(filled.method)] ?? `by ${String(filled.method)}`;
  return `None in the file; ${rows.toLocaleString()} ${rows === 1 ? 'row was' : 'rows were'} filled ${how} at import`;
}
