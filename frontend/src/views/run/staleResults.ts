// Whether the results on show are those of the model as it is now, as the server answers it:
// after the last completed run read the model files, a file whose bytes changed since
// (calibrated values written into the .rvp, an edit, an import) makes them the results of
// earlier files. A file saved again with the same bytes changes nothing.
import type { ModelRunState } from '../../api/models';
import type { DateFormats } from '../../components/charts/chartFormat';
import { localDateTime } from '../../lib/relativeTime';

export interface StaleResults {
  /** Every model file saved since the run read the files, by name. */
  files: string[];
  /** Every model file gone since, by name. */
  removed: string[];
  /** When the newest of the saved files was saved; null when files were only removed. */
  modified: string | null;
  /** When the last completed run read the model files. */
  lastRun: string;
  /** Whether `lastRun` is the run's start (it kept the files it read), else its end. */
  started: boolean;
}

/**
 * From the server's answer, which counts every file the model reads (redirected and named
 * files, files outside the model folder) and no file Raven doesn't read.
 */
export function staleFromRunState(
  state: Pick<ModelRunState, 'status' | 'last_run_at' | 'files_read_at' | 'changed_at' | 'changed_files'> | null | undefined,
): StaleResults | null {
  const read = state?.files_read_at ?? state?.last_run_at;
  if (!state || state.status !== 'stale' || !read || state.changed_files.length === 0) return null;
  const names = (saved: boolean) =>
    state.changed_files
      .filter((f) => (f.saved_at !== null) === saved)
      .map((f) => f.name)
      .sort((a, b) => a.localeCompare(b));
  return {
    files: names(true),
    removed: names(false),
    modified: state.changed_at,
    lastRun: read,
    started: state.files_read_at != null && state.files_read_at !== state.last_run_at,
  };
}

/** "a.rvp", "a.rvp and a.rvt", "a.rvh, a.rvp and a.rvt". */
export function fileList(names: readonly string[]): string {
  if (names.length < 2) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/**
 * "a.rvp and a.rvt were saved at 17:50, after the last run started at 17:47": the times alone
 * when both fall on today's date, else each with its date, in the user's formats.
 */
export function savedAfterRun(stale: StaleResults, formats: DateFormats, now = new Date()): string {
  const saved = stale.modified ? localDateTime(stale.modified, formats) : null;
  const ran = localDateTime(stale.lastRun, formats);
  const today = localDateTime(now.getTime(), formats).split(' ')[0];
  const sameDay = (saved === null || saved.split(' ')[0] === today) && ran.split(' ')[0] === today;
  const time = (text: string) => (sameDay ? text.slice(text.indexOf(' ') + 1) : text);
  const parts: string[] = [];
  if (stale.files.length > 0 && saved) parts.push(`${fileList(stale.files)} ${stale.files.length === 1 ? 'was' : 'were'} saved at ${time(saved)}`);
  if (stale.removed.length > 0) parts.push(`${fileList(stale.removed)} ${stale.removed.length === 1 ? 'was' : 'were'} removed`);
  return `${parts.join(' and ')}, after the last run${stale.started ? ' started' : ''} at ${time(ran)}`;
}
