// Texts of the run console's bar and its problem list.
import type { ExecutionRecord } from '../../api/types';

export interface ConsoleProblem {
  severity: 'error' | 'warning' | 'advisory';
  message: string;
  file?: string | undefined;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function problemCount(problems: readonly ConsoleProblem[]): string {
  const count = (s: ConsoleProblem['severity']) => problems.filter((p) => p.severity === s).length;
  const parts: string[] = [];
  if (count('error')) parts.push(plural(count('error'), 'error', 'errors'));
  if (count('warning')) parts.push(plural(count('warning'), 'warning', 'warnings'));
  if (count('advisory')) parts.push(plural(count('advisory'), 'advisory', 'advisories'));
  return parts.join(', ');
}

export function consoleState(current: ExecutionRecord | undefined, latest: ExecutionRecord | undefined, lines: readonly string[], firstError?: string): string {
  if (current) return `Running · ${lines.at(-1) ?? '…'}`;
  if (latest?.status === 'failed' || latest?.status === 'cancelled') {
    const head = latest.status === 'failed' ? 'Run failed' : 'Run cancelled';
    return firstError ? `${head} · ${firstError}` : head;
  }
  if (latest?.status === 'completed') return `Run completed · ${latest.message ?? ''}`.trim();
  return 'Console';
}

/** "ERROR : text" → an error with the text, naming the first Raven file it mentions. */
export function ravenProblem(entry: string): ConsoleProblem | undefined {
  const match = /^\s*(ERROR|WARNING|ADVISORY)\s*:\s*(.*)$/i.exec(entry);
  if (!match) return undefined;
  const severity = match[1]!.toLowerCase() as ConsoleProblem['severity'];
  const message = match[2]!;
  const file = /[\w.-]+\.rv[a-z]\b/i.exec(message)?.[0];
  return { severity, message, file };
}

const ORDER = { error: 0, warning: 1, advisory: 2 };
export const bySeverity = (a: ConsoleProblem, b: ConsoleProblem) => ORDER[a.severity] - ORDER[b.severity];

export function lineTone(line: string): 'error' | 'warning' | undefined {
  if (/^\s*error/i.test(line)) return 'error';
  if (/^\s*warning/i.test(line)) return 'warning';
  return undefined;
}
