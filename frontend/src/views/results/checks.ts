// The diagnostics view's checklist: the notices of the integrity answer, the rows of the
// last run from the diagnosis, and the findings of the model files from validation.
import type { IntegrityAnswer, LogEntry } from '../../api/results';
import { isRecord } from '../../lib/storage';
import { isFiniteNumber, plural } from './texts';

export type CheckState = 'passed' | 'warning' | 'failed' | 'not-checked';

export interface CheckRow {
  id: string;
  state: CheckState;
  title: string;
  detail?: string;
  /** The log this row can open. */
  logFile?: string;
}

export interface Notice {
  severity: string;
  message: string;
  preview: { tag: string; text: string }[];
  file?: string;
}

const LOG_PREFIX = /^(ERROR|WARNING|ADVISORY|DEBUG)\s*:?\s*/i;

/** A log line with its class prefix taken off and given as a lower-case tag. */
export function logLine(entry: LogEntry): { tag: string; text: string } {
  const match = LOG_PREFIX.exec(entry.message);
  if (!match) return { tag: entry.severity.toLowerCase(), text: entry.message };
  return { tag: match[1]!.toLowerCase(), text: entry.message.slice(match[0].length) };
}

/**
 * The integrity answer's issues other than Raven's own log, else its warnings as warning
 * notices (each with the preview of the issue it summarises); when the output is not ready
 * and nothing explains why, one notice says so.
 */
export function integrityNotices(integrity: IntegrityAnswer | undefined): Notice[] {
  if (!integrity) return [];
  const issues = (integrity.issues ?? []).filter((i) => isRecord(i));
  const own = issues.filter((i) => i.source !== 'raven_errors');
  const notices: Notice[] =
    own.length > 0
      ? own.map((i) => ({ severity: i.severity, message: i.message, preview: (i.preview ?? []).map(logLine), file: i.file }))
      : (integrity.warnings ?? []).map((message) => {
          const issue = issues.find((i) => i.message === message);
          // Raven's log counted as errors is an error notice, not a warning.
          const severity = issue?.severity === 'error' ? 'error' : 'warning';
          return { severity, message, preview: (issue?.preview ?? []).map(logLine), file: issue?.file ?? integrity.raven_errors_file ?? undefined };
        });
  if (!integrity.ready && notices.length === 0) notices.push({ severity: 'warning', message: 'Results output discovery is incomplete.', preview: [] });
  return notices;
}

/** The set of notices, to tell when a dismissal no longer applies. */
export const noticeSignature = (notices: readonly Notice[]) => JSON.stringify(notices.map((n) => [n.severity, n.message]));

const count = (v: unknown) => (isFiniteNumber(v) && v > 0 ? Math.floor(v) : 0);

function ravenLogRow(log: unknown, logFile: string | undefined): CheckRow {
  const record = isRecord(log) ? log : {};
  const errors = count(record.error_count);
  const warnings = count(record.warning_count);
  const advisories = count(record.advisory_count);
  const title =
    errors > 0
      ? `Raven reported ${plural(errors, 'error', 'errors')}`
      : warnings > 0
        ? `Raven reported ${plural(warnings, 'warning', 'warnings')}`
        : 'Raven reported no errors or warnings';
  const any = errors + warnings + advisories > 0;
  return {
    id: 'raven-log',
    state: errors > 0 ? 'failed' : warnings > 0 ? 'warning' : 'passed',
    title,
    ...(any ? { detail: `${plural(advisories, 'advisory', 'advisories')} as well. Each one is listed in the console's Problems tab.` } : {}),
    ...(logFile ? { logFile } : {}),
  };
}

const flag = (value: unknown, key: string) => isRecord(value) && value[key] === true;

/** The stores that dip below zero by no more than numerical noise, with their lowest value ("Channel Storage, down to -0.214 mm"). */
export function storageDips(balance: unknown): string | null {
  const dips = isRecord(balance) && Array.isArray(balance.storage_dips) ? balance.storage_dips : [];
  const named = dips
    .filter((d): d is { store: string; minimum: number } => isRecord(d) && typeof d.store === 'string' && isFiniteNumber(d.minimum))
    .map((d) => `${d.store.replace(/\s*\[mm\]$/i, '')}, down to ${d.minimum.toFixed(3)} mm`);
  return named.length === 0 ? null : named.join('; ');
}

/**
 * Which output checks had output to read, as the diagnosis says; an older answer without
 * the field counts every check as read.
 */
export function checkedOutput(diagnosis: Record<string, unknown>): { runFailed: boolean; hydrographs: boolean; storage: boolean; numbers: boolean } {
  const c = diagnosis.checked;
  if (!isRecord(c)) return { runFailed: false, hydrographs: true, storage: true, numbers: true };
  return { runFailed: c.run_failed === true, hydrographs: c.hydrographs !== false, storage: c.storage !== false, numbers: c.numbers !== false };
}

type OutputKind = 'hydrograph' | 'watershed storage' | 'output';

function notChecked(id: string, title: string, runFailed: boolean, missing: OutputKind): CheckRow {
  const written = missing === 'output' ? 'any output' : `its ${missing} file`;
  return { id, state: 'not-checked', title, detail: runFailed ? `The run stopped before Raven wrote ${written}.` : `No ${missing} file to check.` };
}

/** The "Last run" rows of a diagnosis; undefined when there is none to show. */
export function lastRunRows(diagnosis: unknown, integrity: IntegrityAnswer | undefined): CheckRow[] | undefined {
  if (!isRecord(diagnosis)) return undefined;
  const hydro = diagnosis.hydrograph_analysis;
  const balance = isRecord(diagnosis.water_balance_analysis) ? diagnosis.water_balance_analysis : {};
  const error = balance.balance_error;
  const read = checkedOutput(diagnosis);
  const flows: OutputKind = 'hydrograph';
  const storageFile: OutputKind = 'watershed storage';
  const rows: CheckRow[] = [
    ravenLogRow(diagnosis.raven_log, integrity?.raven_errors_file ?? undefined),
    !read.hydrographs
      ? notChecked('negative-flows', 'Negative flows not checked', read.runFailed, flows)
      : flag(hydro, 'has_negative_flows')
      ? { id: 'negative-flows', state: 'failed', title: 'Some simulated flows are negative' }
      : { id: 'negative-flows', state: 'passed', title: 'No negative flows' },
    !read.hydrographs
      ? notChecked('missing-values', 'Missing values not checked', read.runFailed, flows)
      : flag(hydro, 'has_nan_values')
      ? { id: 'missing-values', state: 'warning', title: 'The hydrograph has missing values' }
      : { id: 'missing-values', state: 'passed', title: 'No missing values in the hydrograph' },
    !read.storage
      ? notChecked('storage', 'Storage not checked', read.runFailed, storageFile)
      : flag(balance, 'has_negative_storage')
      ? { id: 'storage', state: 'warning', title: 'Storage goes negative' }
      : storageDips(balance)
      ? { id: 'storage', state: 'passed', title: 'Storage dips slightly below zero', detail: `${storageDips(balance)}: within the 1 mm that numerical noise gives, not an overdrawn store.` }
      : { id: 'storage', state: 'passed', title: 'No negative storage' },
    !isFiniteNumber(error)
      ? read.runFailed && !read.storage
        ? notChecked('water-balance', 'Water balance not checked', true, storageFile)
        : read.storage
        ? { id: 'water-balance', state: 'not-checked', title: 'Water balance not checked', detail: 'The watershed storage output Raven wrote has no MB error column to check it by.' }
        : { id: 'water-balance', state: 'not-checked', title: 'Water balance not checked', detail: 'Add WatershedStorage output to the run to check it.' }
      : {
          id: 'water-balance',
          state: Math.abs(error) > 1 ? 'warning' : 'passed',
          title: Math.abs(error) > 1 ? 'The water balance does not close' : 'The water balance closes',
          detail: `Largest mass-balance error ${error.toFixed(3)} mm (from the watershed storage output).`,
        },
    !read.numbers
      ? notChecked('numbers', 'Infinite and not-a-number values not checked', read.runFailed, 'output')
      : flag(diagnosis.numerical_stability, 'has_non_finite_values')
      ? { id: 'numbers', state: 'failed', title: 'Infinite or not-a-number values in the output' }
      : { id: 'numbers', state: 'passed', title: 'No infinite or not-a-number values' },
  ];
  const findings = Array.isArray(diagnosis.findings) ? diagnosis.findings.filter((f): f is string => typeof f === 'string') : [];
  // A finding the diagnosis counts as an error is a failed check, not a warning.
  const qa = isRecord(diagnosis.tolvane_qa) ? diagnosis.tolvane_qa : {};
  const errors = new Set(Array.isArray(qa.errors) ? qa.errors.filter((e): e is string => typeof e === 'string') : []);
  findings.forEach((text, i) => rows.push({ id: `finding-${i}`, state: errors.has(text) ? 'failed' : 'warning', title: text }));
  return rows;
}

/** "All checks passed on the output Raven wrote.", "3 checks need attention.", with the checks that had nothing to read. */
export function lastRunSummary(rows: readonly CheckRow[]): string {
  const open = rows.filter((r) => r.state === 'warning' || r.state === 'failed').length;
  const unchecked = rows.filter((r) => r.state === 'not-checked').length;
  const tail = unchecked > 0 ? ` ${plural(unchecked, 'check', 'checks')} had no output to read.` : '';
  if (open === 0) return unchecked > 0 ? `Nothing needs attention in what was checked.${tail}` : 'All checks passed on the output Raven wrote.';
  return `${plural(open, 'check', 'checks')} ${open === 1 ? 'needs' : 'need'} attention.${tail}`;
}

export interface ModelFinding {
  severity: 'error' | 'warning' | 'info';
  message: string;
  detail: string;
}

function issuesOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

function findingDetail(issue: Record<string, unknown>): string {
  const parts: string[] = [];
  if (typeof issue.category === 'string' && issue.category) parts.push(issue.category);
  if (typeof issue.file === 'string' && issue.file) parts.push(isFiniteNumber(issue.line) ? `${issue.file}:${issue.line}` : issue.file);
  if (typeof issue.suggestion === 'string' && issue.suggestion) parts.push(issue.suggestion);
  return parts.join(' · ');
}

export interface ModelFilesCheck {
  counts: string;
  findings: ModelFinding[];
  notes: ModelFinding[];
}

/** The validation answer as the "Model files" card lists it: errors, then warnings, then notes. */
export function modelFilesCheck(validation: unknown): ModelFilesCheck {
  const answer = isRecord(validation) ? validation : {};
  const read = (severity: ModelFinding['severity'], list: unknown) =>
    issuesOf(list).map((issue) => ({ severity, message: String(issue.message ?? ''), detail: findingDetail(issue) }));
  const errors = read('error', answer.errors);
  const warnings = read('warning', answer.warnings);
  const notes = read('info', answer.info);
  const counts = [plural(errors.length, 'error', 'errors'), plural(warnings.length, 'warning', 'warnings'), plural(notes.length, 'note', 'notes')].join(' · ');
  return { counts, findings: [...errors, ...warnings], notes };
}

/**
 * Why the hydrograph views have nothing to draw when Raven wrote EnSim output: what it
 * wrote, that these views read CSV, and how to switch EnSim output off. Null otherwise.
 */
export function ensimOutput(integrity: IntegrityAnswer | undefined, seriesCount: number): { title: string; text: string } | null {
  if (seriesCount > 0 || !integrity) return null;
  const notice = (integrity.issues ?? []).find((i) => isRecord(i) && i.source === 'ensim_output');
  const tb0 = (integrity.output_files ?? []).filter((f) => /\.tb0$/i.test(f));
  if (!notice && tb0.length === 0) return null;
  const wrote = tb0.length > 0 ? ` (${tb0.slice(0, 3).join(', ')}${tb0.length > 3 ? ', …' : ''})` : '';
  return {
    title: 'This model writes EnSim output',
    text: `Raven wrote its output in EnSim .tb0 files${wrote}, which these views do not read: they read Raven's CSV output. Remove :WriteEnsimFormat from the .rvi, then run the model again.`,
  };
}
