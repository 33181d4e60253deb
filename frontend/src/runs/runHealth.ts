// The health of the last run's output, as the completion banner shows it.
import type { RunHealthAnswer } from '../api/execution';
import { isRecord } from '../lib/storage';

export interface RunHealth {
  status: string;
  errorCount: number;
  warningCount: number;
  mainIssues: string[];
  qa: { errorCount: number; warningCount: number } | null;
  ravenLog: { message?: string } | null;
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

export function readHealth(answer: RunHealthAnswer | unknown): RunHealth {
  const a = isRecord(answer) ? answer : {};
  const qa = isRecord(a.tolvane_qa) ? a.tolvane_qa : null;
  const errorCount = count(qa?.error_count) ?? count(a.error_count) ?? 0;
  const warningCount = count(qa?.warning_count) ?? count(a.warning_count) ?? 0;
  return {
    status: typeof a.status === 'string' ? a.status : 'unknown',
    errorCount,
    warningCount,
    mainIssues: Array.isArray(a.main_issues) ? a.main_issues.filter((m): m is string => typeof m === 'string') : [],
    qa: qa ? { errorCount: count(qa.error_count) ?? 0, warningCount: count(qa.warning_count) ?? 0 } : null,
    ravenLog: isRecord(a.raven_log) ? (a.raven_log as { message?: string }) : null,
  };
}

/** The colour of the counts a badge shows: red with an error, yellow with a warning, else teal. */
export const countsColour = (errors: number, warnings: number) => (errors > 0 ? 'red' : warnings > 0 ? 'yellow' : 'teal');

/** "Raven_errors.txt: 0 errors, …" without the file name and its colon. */
export const ravenLogText = (message: string | undefined) => (message ?? '').replace(/^\s*raven_errors\.txt\s*:\s*/i, '');
