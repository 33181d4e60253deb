// The run console's texts: its bar, the problems summary and the problems of Raven's
// error file from the output integrity answer.
import { isRecord } from '../lib/storage';

export type ProblemLevel = 'error' | 'warning' | 'advisory';

export interface ConsoleProblem {
  level: ProblemLevel;
  message: string;
  /** The model file the message names by its extension, when there is one. */
  file?: string | undefined;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** Every level of a list counted, worst first ("1 error, 3 warnings, 2 advisories"); empty when none. */
export function levelCounts(problems: readonly { level: ProblemLevel }[]): string {
  const count = (level: ProblemLevel) => problems.filter((p) => p.level === level).length;
  const words: Record<ProblemLevel, [string, string]> = { error: ['error', 'errors'], warning: ['warning', 'warnings'], advisory: ['advisory', 'advisories'] };
  return (['error', 'warning', 'advisory'] as const)
    .filter((level) => count(level) > 0)
    .map((level) => plural(count(level), ...words[level]))
    .join(', ');
}

/**
 * The closed bar's summary: Raven's log and the program's model check counted apart ("Raven:
 * 3 warnings · Model check: 2 warnings"), as the Problems tab lists them; empty when none.
 */
export function problemsSummary(raven: readonly { level: ProblemLevel }[], check: readonly { level: ProblemLevel }[]): string {
  const parts: string[] = [];
  if (raven.length > 0) parts.push(`Raven: ${levelCounts(raven)}`);
  if (check.length > 0) parts.push(`Model check: ${levelCounts(check)}`);
  return parts.join(' · ');
}

export interface BarFacts {
  inProgress: boolean;
  lastLine: string | undefined;
  failure: { status: 'failed' | 'cancelled'; firstError: string | null } | null;
  completionMessage: string | null;
}

export function consoleBarText(f: BarFacts): string {
  if (f.inProgress) return `Running · ${f.lastLine?.trim() || '…'}`;
  if (f.failure) {
    const head = f.failure.status === 'failed' ? 'Run failed' : 'Run cancelled';
    return f.failure.firstError ? `${head} · ${f.failure.firstError}` : head;
  }
  if (f.completionMessage !== null) return `Run completed · ${f.completionMessage}`;
  return 'Console';
}

const LEVELS: readonly ProblemLevel[] = ['error', 'warning', 'advisory'];
const LEADING_LEVEL = /^\s*(ERROR|WARNING|ADVISORY)\s*:\s*/i;
const RAVEN_FILE_EXTENSION = /\.rv[a-z]\b/i;

/** The model file whose extension is the first ".rv?" extension the message names. */
export function fileForMessage(message: string, files: readonly string[]): string | undefined {
  const extension = RAVEN_FILE_EXTENSION.exec(message)?.[0]?.toLowerCase();
  if (!extension) return undefined;
  return files.find((f) => f.toLowerCase().endsWith(extension));
}

export interface RavenProblems {
  /** The error file's name, when the output has one. */
  file: string | undefined;
  problems: ConsoleProblem[];
}

/** The problems of Raven's error file, errors first, then warnings, then advisories. */
export function ravenProblems(integrity: unknown, modelFiles: readonly string[]): RavenProblems {
  if (!isRecord(integrity)) return { file: undefined, problems: [] };
  const named = typeof integrity.raven_errors_file === 'string' ? integrity.raven_errors_file : undefined;
  const issues = Array.isArray(integrity.issues) ? integrity.issues : [];
  const issue = issues.find((i) => isRecord(i) && i.source === 'raven_errors') as Record<string, unknown> | undefined;
  const file = named ?? (typeof issue?.file === 'string' ? issue.file : undefined);
  if (!issue) return { file, problems: [] };
  const entries = Array.isArray(issue.entries) ? issue.entries : Array.isArray(issue.preview) ? issue.preview : [];
  const problems: ConsoleProblem[] = [];
  for (const entry of entries) {
    if (!isRecord(entry) || typeof entry.message !== 'string') continue;
    const level = String(entry.severity ?? '').toLowerCase() as ProblemLevel;
    if (!LEVELS.includes(level)) continue;
    const message = entry.message.replace(LEADING_LEVEL, '');
    problems.push({ level, message, file: fileForMessage(message, modelFiles) });
  }
  problems.sort((a, b) => LEVELS.indexOf(a.level) - LEVELS.indexOf(b.level));
  return { file, problems };
}
