// Whether the results on show are those of the model as it is now: after the last completed
// run, a model file saved since (calibrated values written into the .rvp, an edit, an
// import) makes them the results of earlier files.
import type { ExecutionView } from '../../api/execution';

export interface FileTime {
  filename?: string;
  name?: string;
  modified_at?: string | null;
}

export interface StaleResults {
  file: string;
  modified: string;
}

/** The newest model file saved after the latest completed run finished, or null. */
export function staleResults(files: readonly FileTime[], runs: readonly Pick<ExecutionView, 'status' | 'completed_at'>[]): StaleResults | null {
  const finished = runs
    .filter((r) => r.status === 'completed' && r.completed_at)
    .map((r) => Date.parse(r.completed_at!))
    .filter(Number.isFinite);
  if (finished.length === 0) return null;
  const last = Math.max(...finished);
  let newest: StaleResults | null = null;
  let newestMs = last;
  for (const f of files) {
    const ms = f.modified_at ? Date.parse(f.modified_at) : NaN;
    if (Number.isFinite(ms) && ms > newestMs) {
      newestMs = ms;
      newest = { file: f.filename ?? f.name ?? '', modified: f.modified_at! };
    }
  }
  return newest;
}
