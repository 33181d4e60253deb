// Texts of the run cards in the results panel.
import type { ExecutionView } from '../api/execution';
import type { RunHistoryEntry } from '../api/results';

export interface KgeFigure {
  value: string;
  /** The change against the run before, when it is at least 0.005 either way. */
  change: { up: boolean; size: string } | null;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function kgeFigure(row: Pick<RunHistoryEntry, 'kge' | 'delta_kge'> | undefined): KgeFigure {
  const value = isNumber(row?.kge) ? row.kge.toFixed(2) : '—';
  const delta = row?.delta_kge;
  const change = isNumber(delta) && Math.abs(delta) >= 0.005 ? { up: delta > 0, size: Math.abs(delta).toFixed(2) } : null;
  return { value, change };
}

/** "7 runs · 2 failed", "1 run", or "Readiness and history" without runs. */
export function runsLinkText(runs: readonly Pick<ExecutionView, 'status'>[]): string {
  if (runs.length === 0) return 'Readiness and history';
  const failed = runs.filter((r) => r.status === 'failed').length;
  return `${runs.length} ${runs.length === 1 ? 'run' : 'runs'}${failed > 0 ? ` · ${failed} failed` : ''}`;
}

/** What the card of a failed latest run says: the server puts the reason in "error". */
export function failedRunText(run: Pick<ExecutionView, 'message' | 'error'>): string {
  return run.error || run.message || 'Open Runs for the first Raven error.';
}
