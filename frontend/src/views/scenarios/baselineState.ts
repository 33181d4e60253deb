// Whether the baseline the scenarios are measured against is a run of the model files as they
// are, as the server answers it: the project's own latest run, which an apply, an edit or an
// import after it leaves behind the files the scenarios run on.
import type { ModelRunState } from '../../api/models';

export interface ChangedFile {
  file: string;
  /** When it was saved; null for a file gone. */
  modified: string | null;
}

export type BaselineState =
  | { kind: 'missing' }
  | { kind: 'stale'; runAt: string; started: boolean; changed: ChangedFile[] };

/** Null when the latest completed run read the model files as they are now. */
export function baselineFromRunState(state: Pick<ModelRunState, 'status' | 'last_run_at' | 'files_read_at' | 'changed_files'>): BaselineState | null {
  if (state.status === 'missing') return { kind: 'missing' };
  const read = state.files_read_at ?? state.last_run_at;
  if (state.status !== 'stale' || !read || state.changed_files.length === 0) return null;
  return {
    kind: 'stale',
    runAt: read,
    started: state.files_read_at != null && state.files_read_at !== state.last_run_at,
    changed: state.changed_files.map((f) => ({ file: f.name, modified: f.saved_at })),
  };
}

/**
 * The note's sentence, with the times written by `time`; `newerRuns`, the scenario runs shown
 * that were made on the model files as they are, are named as such only when there are any.
 */
export function baselineText(state: BaselineState, time: (stamp: string) => string, newerRuns: readonly string[] = []): string {
  if (state.kind === 'missing') return 'The project has no finished run of its own, so there is no baseline to measure the scenarios against. Run the baseline first.';
  const files = state.changed.map((c) => `${c.file} (${c.modified ? `saved ${time(c.modified)}` : 'removed'})`);
  const list = files.length === 1 ? files[0] : `${files.slice(0, -1).join(', ')} and ${files[files.length - 1]}`;
  const newer = newerRuns.length > 0 ? `, while ${quotedList(newerRuns)} ran on the new ones` : '';
  return `The baseline run ${state.started ? 'started' : 'finished'} ${time(state.runAt)}, before ${list} ${files.length === 1 ? 'was' : 'were'} changed: it is a run of the earlier files${newer}. Run the baseline again so that every comparison is made on one model.`;
}

/** "“A”", "“A” and “B”", "“A”, “B” and “C”". */
const quotedList = (names: readonly string[]) =>
  names.length === 1 ? `\u201c${names[0]}\u201d` : `${names.slice(0, -1).map((n) => `\u201c${n}\u201d`).join(', ')} and \u201c${names[names.length - 1]}\u201d`;

/** The batch list's note of its runs made on other model files than the model has now; null without any. */
export function olderJobsNote(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  const one = names.length === 1;
  return `${quotedList(names)} ${one ? 'was' : 'were'} run on other model files than the model has now, so ${one ? 'its results come' : 'their results come'} from another model. Run ${one ? 'it' : 'them'} again to compare on one model.`;
}

/**
 * What running the baseline now would leave mixed, said before it starts: the runs made on
 * older model files stay on them. Null when none would.
 */
export function leftMixedText(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  const one = names.length === 1;
  const list = quotedList(names);
  return `Running the baseline alone leaves ${list} on older model files than the new baseline: run ${one ? 'it' : 'them'} again too, to compare on one model.`;
}
