// Reading run records and the pre-run check's answer.
import type { ExecutionRecord } from '../../api/types';
import { isActiveRun } from '../../lib/projectPages';
import { isRecord } from '../../lib/storage';

export const executionId = (record: ExecutionRecord | undefined) => record?.id ?? record?.execution_id;

const startedAt = (r: ExecutionRecord) => r.started_at ?? r.created_at ?? '';

export function newestFirst(records: readonly ExecutionRecord[]): ExecutionRecord[] {
  return [...records].sort((a, b) => (startedAt(a) < startedAt(b) ? 1 : startedAt(a) > startedAt(b) ? -1 : 0));
}

export const activeRun = (records: readonly ExecutionRecord[]) => newestFirst(records).find((r) => isActiveRun(r.status));

export interface Problem {
  severity?: string;
  message?: string;
  file?: string | null;
  line?: number | null;
}

/** The errors of a pre-run check answer. */
export function preflightErrors(answer: unknown): Problem[] {
  if (!isRecord(answer)) return [];
  const errors = Array.isArray(answer.errors) ? answer.errors : Array.isArray(answer.issues) ? answer.issues : [];
  return (errors as Problem[]).filter((p) => isRecord(p) && (p.severity === undefined || p.severity === 'error'));
}

export function preflightWarnings(answer: unknown): Problem[] {
  if (!isRecord(answer) || !Array.isArray(answer.warnings)) return [];
  return answer.warnings as Problem[];
}

/** "{file}:{line} {message}", as the confirmation lists a problem. */
export function problemLine(p: Problem): string {
  const where = p.file ? `${p.file}${p.line ? `:${p.line}` : ''} ` : '';
  return `${where}${p.message ?? ''}`;
}
