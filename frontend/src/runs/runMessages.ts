// What the run WebSocket and the logs route send, read into what the run state needs, and
// the small rules over run statuses and output lines.
import type { ExecutionView, RunLogEntry } from '../api/execution';
import { isRecord } from '../lib/storage';

export const ACTIVE_STATUSES = ['running', 'queued', 'pending', 'paused'] as const;
export const FINAL_STATUSES = ['completed', 'failed', 'cancelled'] as const;
export type FinalStatus = (typeof FINAL_STATUSES)[number];

export const isActiveStatus = (status: unknown) => (ACTIVE_STATUSES as readonly unknown[]).includes(status);
export const isFinalStatus = (status: unknown): status is FinalStatus => (FINAL_STATUSES as readonly unknown[]).includes(status);

/** Earlier lines kept when one more arrives: the console holds at most this many plus one. */
export const KEPT_LINES = 5000;

/**
 * A message of the run WebSocket. The server sends the execution view itself (no "type")
 * on connecting and after every status change, and {"type": "log", "line", "execution"}
 * after every output line.
 */
export type RunMessage =
  | { kind: 'log'; line: string; view: ExecutionView | undefined }
  | { kind: 'view'; view: ExecutionView }
  | { kind: 'other' };

function asView(value: unknown): ExecutionView | undefined {
  return isRecord(value) && typeof value.execution_id === 'string' && typeof value.status === 'string'
    ? (value as unknown as ExecutionView)
    : undefined;
}

export function readRunMessage(message: unknown): RunMessage {
  if (!isRecord(message)) return { kind: 'other' };
  if (message.type === 'log') {
    return { kind: 'log', line: typeof message.line === 'string' ? message.line : '', view: asView(message.execution) };
  }
  if (message.type === undefined) {
    const view = asView(message);
    if (view) return { kind: 'view', view };
  }
  return { kind: 'other' };
}

/** The lines with one more at the end, the oldest dropped beyond the newest 5,000 earlier ones. */
export function appendLine(lines: readonly string[], line: string): string[] {
  const kept = lines.length > KEPT_LINES ? lines.slice(lines.length - KEPT_LINES) : lines;
  return [...kept, line];
}

/** The output lines of a logs-route answer; anything else gives none. */
export function logLines(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return (answer as Partial<RunLogEntry>[]).map((entry) => (isRecord(entry) && typeof entry.message === 'string' ? entry.message : ''));
}

const ERROR_LINE = /^\s*ERROR\b/i;
const WARNING_LINE = /^\s*WARNING\b/i;

/** The console's colour of a line: ERROR or WARNING as the first word, in any case. */
export function lineTone(line: string): 'error' | 'warning' | undefined {
  if (ERROR_LINE.test(line)) return 'error';
  if (WARNING_LINE.test(line)) return 'warning';
  return undefined;
}

/** Index of the first line that begins with the word ERROR, or -1. */
export const firstErrorIndex = (lines: readonly string[]) => lines.findIndex((l) => ERROR_LINE.test(l));

export function firstErrorLine(lines: readonly string[]): string | null {
  const at = firstErrorIndex(lines);
  return at < 0 ? null : lines[at]!;
}

/**
 * The run list with one run's entry brought up to date by a fresher view. A run the list
 * already shows as ended keeps its end: a late message of the run cannot revive it.
 */
export function withView(list: readonly ExecutionView[] | undefined, view: ExecutionView): ExecutionView[] | undefined {
  if (!list) return list;
  const at = list.findIndex((r) => r.execution_id === view.execution_id);
  if (at < 0) return [view, ...list];
  const old = list[at]!;
  if (isFinalStatus(old.status) && !isFinalStatus(view.status)) return list as ExecutionView[];
  const next = [...list];
  next[at] = { ...old, ...view };
  return next;
}

/** The run list after the end of one run was handled. */
export function withEnd(list: readonly ExecutionView[] | undefined, id: string, status: FinalStatus, message: string | null): ExecutionView[] | undefined {
  if (!list) return list;
  return list.map((r) => {
    if (r.execution_id !== id) return r;
    const next: ExecutionView = { ...r, status };
    if (status === 'completed') next.progress = 1;
    if (message) next.message = message;
    return next;
  });
}

/** "42" for a fraction of 0.42, to the nearest whole number. */
export const percentOf = (progress: unknown) => (typeof progress === 'number' && Number.isFinite(progress) ? Math.round(progress * 100) : 0);

/**
 * A logs-route answer joined with the lines the socket brought since it was asked for:
 * where the answer already ends with the first of those lines, they are not repeated.
 */
export function joinBackfill(backfill: readonly string[], sinceAsked: readonly string[]): string[] {
  const most = Math.min(backfill.length, sinceAsked.length);
  for (let overlap = most; overlap > 0; overlap -= 1) {
    let same = true;
    for (let i = 0; i < overlap && same; i += 1) same = backfill[backfill.length - overlap + i] === sinceAsked[i];
    if (same) return [...backfill, ...sinceAsked.slice(overlap)];
  }
  return [...backfill, ...sinceAsked];
}
