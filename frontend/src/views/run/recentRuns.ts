// Texts of the Run page's list of recent runs.
import type { ExecutionView } from '../../api/execution';
import type { DateFormats } from '../../components/charts/chartFormat';
import { localDateTime } from '../../lib/relativeTime';

export const RECENT_COUNT = 5;

export function recentRunsDescription(total: number): string {
  if (total === 0) return 'Each model run appears here.';
  return `${total} ${total === 1 ? 'run' : 'runs'} in total. The latest five are shown.`;
}

export function statusColour(status: string): string {
  if (status === 'completed') return 'teal';
  if (status === 'failed') return 'red';
  if (status === 'running' || status === 'queued' || status === 'pending') return 'blue';
  if (status === 'paused') return 'yellow';
  return 'gray';
}

export const statusWord = (status: string) => (status ? status.charAt(0).toUpperCase() + status.slice(1) : status);

/** The completion time, else the start time, in local time and the user's formats; "—" without either. */
export function runTime(run: Pick<ExecutionView, 'completed_at' | 'started_at'>, formats?: DateFormats): string {
  return localDateTime(run.completed_at ?? run.started_at, formats) || '—';
}
