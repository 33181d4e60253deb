// The run console's texts: its bar, the problems summary and the problems of Raven's
// error file from the output integrity answer.
import { isRecord } from '../lib/storage';

export type ProblemLevel = 'error' | 'warning' | 'advisory';

export interface ConsoleProblem {
  level: ProblemLevel;
  message: string;
  /** The model file the message names by its extension, when there is one. */
  file?: string | undefined;
  /** How many more times Raven gave it, when it repeated it. */
  repeats?: number;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export type LevelCounts = Record<ProblemLevel, number>;

/** The problems of a list counted by level. */
export function countLevels(problems: readonly { level: ProblemLevel }[]): LevelCounts {
  const counts: LevelCounts = { error: 0, warning: 0, advisory: 0 };
  for (const p of problems) counts[p.level] += 1;
  return counts;
}

export const totalOf = (counts: LevelCounts) => counts.error + counts.warning + counts.advisory;

/** Every level counted, worst first ("1 error, 3 warnings, 2 advisories"); empty when none. */
export function levelCounts(counts: LevelCounts): string {
  const words: Record<ProblemLevel, [string, string]> = { error: ['error', 'errors'], warning: ['warning', 'warnings'], advisory: ['advisory', 'advisories'] };
  return (['error', 'warning', 'advisory'] as const)
    .filter((level) => counts[level] > 0)
    .map((level) => plural(counts[level], ...words[level]))
    .join(', ');
}

/**
 * The closed bar's summary: Raven's log and the program's model check counted apart ("Raven:
 * 3 warnings · Model check: 2 warnings"); empty when none.
 */
export function problemsSummary(raven: LevelCounts, check: LevelCounts): string {
  const parts: string[] = [];
  if (totalOf(raven) > 0) parts.push(`Raven: ${levelCounts(raven)}`);
  if (totalOf(check) > 0) parts.push(`Model check: ${levelCounts(check)}`);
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
  /** Each line once, a repeated one too. */
  problems: ConsoleProblem[];
  /**
   * The server's count of the log, as Diagnostics, the run's health and the reports give it:
   * every message Raven wrote, each "PREVIOUS WARNING REPEATED n TIMES" counting n more.
   * The listed lines counted where the answer has no count.
   */
  counts: LevelCounts;
}

const count = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

function logCounts(issue: Record<string, unknown>, problems: readonly ConsoleProblem[]): LevelCounts {
  const listed = countLevels(problems);
  const given = isRecord(issue.counts) ? issue.counts : {};
  return {
    error: count(given.error) ?? listed.error,
    warning: count(given.warning) ?? listed.warning,
    advisory: count(given.advisory) ?? listed.advisory,
  };
}

/** The problems of Raven's error file, errors first, then warnings, then advisories. */
export function ravenProblems(integrity: unknown, modelFiles: readonly string[]): RavenProblems {
  const none = { error: 0, warning: 0, advisory: 0 };
  if (!isRecord(integrity)) return { file: undefined, problems: [], counts: none };
  const named = typeof integrity.raven_errors_file === 'string' ? integrity.raven_errors_file : undefined;
  const issues = Array.isArray(integrity.issues) ? integrity.issues : [];
  const issue = issues.find((i) => isRecord(i) && i.source === 'raven_errors') as Record<string, unknown> | undefined;
  const file = named ?? (typeof issue?.file === 'string' ? issue.file : undefined);
  if (!issue) return { file, problems: [], counts: none };
  const entries = Array.isArray(issue.entries) ? issue.entries : Array.isArray(issue.preview) ? issue.preview : [];
  const problems: ConsoleProblem[] = [];
  for (const entry of entries) {
    if (!isRecord(entry) || typeof entry.message !== 'string') continue;
    const level = String(entry.severity ?? '').toLowerCase() as ProblemLevel;
    if (!LEVELS.includes(level)) continue;
    const message = entry.message.replace(LEADING_LEVEL, '');
    const repeats = count(entry.repeats);
    problems.push({ level, message, file: fileForMessage(message, modelFiles), ...(repeats ? { repeats } : {}) });
  }
  problems.sort((a, b) => LEVELS.indexOf(a.level) - LEVELS.indexOf(b.level));
  return { file, problems, counts: logCounts(issue, problems) };
}
