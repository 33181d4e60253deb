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
  /** Running on the server without a request of this page: one resumed after a restart or a reload. */
  followed?: boolean;
}

/** What the page shows of an analysis it did not start while it runs. */
const FOLLOWED_SUMMARY = 'Started before this page was opened';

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

export type JobNotice = (level: 'success' | 'error' | 'info', title: string, text: string) => void;

export interface JobKeeper {
  /** Runs the analysis; the promise ends once its answer has been shown (or dropped). */
  start(run: () => Promise<Record<string, unknown>>, meta: { summary: string; estimatedRuns: number }): Promise<void>;
  /** Forgets the job; a pending answer is dropped. */
  clear(): void;
  /** Drops a pending answer and keeps what is shown: the page is going away. */
  abandon(): void;
  /** Increased by each start and clear. */
  ticket(): number;
  /**
   * Shows the analysis the server runs (`total` runs drawn) in place of what is shown, unless
   * one runs here; `latest` is the server's latest result while it runs.
   */
  follow(total: number | undefined, latest: unknown): void;
  /** The followed analysis ended: the server's latest result if it is new, else what it replaced. */
  followEnded(latest: unknown): void;
}

/**
 * The job's course from a start to its answer: the running job replaces the shown one,
 * which is set aside and comes back when the analysis is stopped. An answer that arrives
 * after a later start or a clear is dropped.
 */
export function jobKeeper(io: {
  current(): SensitivityJob | null;
  show(job: SensitivityJob | null): void;
  notice: JobNotice;
  /** The failure's text for the user. */
  errorText(error: unknown): string;
  now?: () => string;
}): JobKeeper {
  const now = io.now ?? (() => new Date().toISOString());
  let ticket = 0;
  let setAside: SensitivityJob | null = null;
  // The server's latest result when the followed analysis was found: an answer the same is none new.
  let before: SensitivityJob | null = null;
  return {
    async start(run, { summary, estimatedRuns }) {
      const mine = ++ticket;
      const shown = io.current();
      if (shown?.status !== 'running') setAside = shown;
      const startedAt = now();
      io.show({ status: 'running', startedAt, finishedAt: null, summary, estimatedRuns });
      try {
        const results = await run();
        if (mine !== ticket) return;
        io.show({ status: 'completed', startedAt, finishedAt: now(), summary, estimatedRuns, results });
        io.notice('success', 'Sensitivity analysis finished', summary);
      } catch (error) {
        if (mine !== ticket) return;
        const message = io.errorText(error);
        if (/stopped/i.test(message)) {
          io.show(setAside);
          io.notice('info', 'Sensitivity analysis stopped', 'The previous results are kept.');
        } else {
          const text = message || 'Sensitivity analysis failed.';
          io.show({ status: 'failed', startedAt, finishedAt: now(), summary, estimatedRuns, error: text });
          io.notice('error', 'Sensitivity analysis failed', text);
        }
      }
    },
    clear() {
      ticket += 1;
      io.show(null);
    },
    abandon() {
      ticket += 1;
    },
    ticket: () => ticket,
    follow(total, latest) {
      const shown = io.current();
      if (shown?.status === 'running') return;
      ticket += 1;
      setAside = shown;
      before = jobFromLatest(latest);
      io.show({ status: 'running', startedAt: null, finishedAt: null, summary: FOLLOWED_SUMMARY, estimatedRuns: total ?? 0, followed: true });
    },
    followEnded(latest) {
      const shown = io.current();
      if (!shown?.followed || shown.status !== 'running') return;
      const result = jobFromLatest(latest);
      if (result && (result.startedAt !== before?.startedAt || result.finishedAt !== before?.finishedAt)) {
        io.show(result);
        io.notice('success', 'Sensitivity analysis finished', result.summary);
      } else {
        io.show(setAside);
        io.notice('info', shown.stopping ? 'Sensitivity analysis stopped' : 'Sensitivity analysis ended', 'The previous results are kept.');
      }
    },
  };
}
