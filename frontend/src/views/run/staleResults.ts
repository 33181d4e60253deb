// Whether the results on show are those of the model as it is now: after the last completed
// run, a model file saved since (calibrated values written into the .rvp, an edit, an
// import) makes them the results of earlier files.
import type { ExecutionView } from '../../api/execution';
import type { ModelRunState } from '../../api/models';
import type { DateFormats } from '../../components/charts/chartFormat';
import { localDateTime } from '../../lib/relativeTime';

export interface FileTime {
  filename?: string;
  name?: string;
  modified_at?: string | null;
}

export interface StaleResults {
  /** Every model file saved after the last run, by name. */
  files: string[];
  /** When the newest of them was saved. */
  modified: string;
  /** When the last completed run finished. */
  lastRun: string;
}

/** The model files saved after the latest completed run finished, or null when there are none. */
export function staleResults(files: readonly FileTime[], runs: readonly Pick<ExecutionView, 'status' | 'completed_at'>[]): StaleResults | null {
  const finished = runs.filter((r) => r.status === 'completed' && r.completed_at && Number.isFinite(Date.parse(r.completed_at)));
  if (finished.length === 0) return null;
  const last = finished.reduce((a, b) => (Date.parse(b.completed_at!) > Date.parse(a.completed_at!) ? b : a));
  const lastMs = Date.parse(last.completed_at!);
  const later = files.filter((f) => f.modified_at && Date.parse(f.modified_at) > lastMs);
  if (later.length === 0) return null;
  const newest = later.reduce((a, b) => (Date.parse(b.modified_at!) > Date.parse(a.modified_at!) ? b : a));
  return {
    files: later.map((f) => f.filename ?? f.name ?? '').sort((a, b) => a.localeCompare(b)),
    modified: newest.modified_at!,
    lastRun: last.completed_at!,
  };
}

/**
 * The same from the server's answer, which counts every file the model reads (redirected and
 * named files, files outside the model folder) and no file Raven doesn't read.
 */
export function staleFromRunState(state: Pick<ModelRunState, 'status' | 'last_run_at' | 'changed_at' | 'changed_files'> | null | undefined): StaleResults | null {
  if (!state || state.status !== 'stale' || !state.last_run_at || !state.changed_at || state.changed_files.length === 0) return null;
  return {
    files: state.changed_files.map((f) => f.name).sort((a, b) => a.localeCompare(b)),
    modified: state.changed_at,
    lastRun: state.last_run_at,
  };
}

/** "a.rvp", "a.rvp and a.rvt", "a.rvh, a.rvp and a.rvt". */
export function fileList(names: readonly string[]): string {
  if (names.length < 2) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/**
 * "a.rvp and a.rvt were saved at 17:50, after the last run at 17:47": the times alone when
 * both fall on today's date, else each with its date, in the user's formats.
 */
export function savedAfterRun(stale: StaleResults, formats: DateFormats, now = new Date()): string {
  const saved = localDateTime(stale.modified, formats);
  const ran = localDateTime(stale.lastRun, formats);
  const today = localDateTime(now.getTime(), formats).split(' ')[0];
  const sameDay = saved.split(' ')[0] === today && ran.split(' ')[0] === today;
  const time = (text: string) => (sameDay ? text.slice(text.indexOf(' ') + 1) : text);
  const verb = stale.files.length === 1 ? 'was' : 'were';
  return `${fileList(stale.files)} ${verb} saved at ${time(saved)}, after the last run at ${time(ran)}`;
}
