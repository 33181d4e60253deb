// The project's sensitivity job as the launcher, the page and the side panel see it, and
// how it is kept in local storage between sessions.
import { agoInWords } from '../../lib/relativeTime';
import { isRecord } from '../../lib/storage';
import { mostSensitive } from './sensitivity';

export interface SensitivityJob {
  status: 'running' | 'completed' | 'failed';
  startedAt: string | null;
  finishedAt: string | null;
  summary: string;
  estimatedRuns: number;
  results?: Record<string, unknown>;
  error?: string;
  /** The user asked the running analysis to stop. */
  stopping?: boolean;
}

const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);

/** A stored job of the right shape; a stored running job is one a reload cut off, so none. */
export function acceptStoredJob(value: unknown): SensitivityJob | undefined {
  if (!isRecord(value) || (value.status !== 'completed' && value.status !== 'failed')) return undefined;
  return {
    status: value.status,
    startedAt: textOrNull(value.startedAt),
    finishedAt: textOrNull(value.finishedAt),
    summary: typeof value.summary === 'string' ? value.summary : '',
    estimatedRuns: typeof value.estimatedRuns === 'number' ? value.estimatedRuns : 0,
    results: isRecord(value.results) ? value.results : undefined,
    error: typeof value.error === 'string' ? value.error : undefined,
  };
}

/** The server's latest stored result as a completed job, or null without one. */
export function jobFromLatest(latest: unknown): SensitivityJob | null {
  if (!isRecord(latest)) return null;
  const results = isRecord(latest.results) ? latest.results : undefined;
  return {
    status: 'completed',
    startedAt: textOrNull(latest.started_at),
    finishedAt: textOrNull(latest.finished_at),
    summary: typeof latest.summary === 'string' ? latest.summary : '',
    estimatedRuns: results && typeof results.n_samples === 'number' ? results.n_samples : 0,
    results,
  };
}

/** "Running…", "Failed", or "Most sensitive: X · 5 minutes ago". */
export function jobResultText(job: SensitivityJob, now = Date.now()): string {
  if (job.status === 'running') return 'Running…';
  if (job.status === 'failed') return 'Failed';
  const top = mostSensitive(job.results);
  const ago = agoInWords(job.finishedAt, now);
  return [top ? `Most sensitive: ${top}` : 'Completed', ago].filter(Boolean).join(' \u00b7 ');
}

/** The summary's method part: "Morris" of "Morris · NSE · 3 parameters". */
export const jobMethodLabel = (job: SensitivityJob) => job.summary.split(' \u00b7 ')[0] ?? '';
