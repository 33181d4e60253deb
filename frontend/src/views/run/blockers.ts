// The blocker panel's items, gathered from the model check, the interface's own setup and
// forcing checks and the Raven engine into one shape, and the panel's texts.
import type { ModelCheck, ValidationIssue } from '../../api/execution';

export interface BlockerItem {
  id: string;
  severity: 'error' | 'warning';
  title: string;
  message: string;
  suggestion?: string | undefined;
  file?: string | undefined;
  /** The line of the file the issue points at. */
  line?: number | undefined;
}

export const RAVEN_ITEM_ID = 'raven-unavailable';
export const FORCING_SUGGESTION = 'Referenced climate .rvt files must live in the same folder as the main manifest.';
export const RAVEN_DEFAULT_MESSAGE = 'Raven executable is not configured or not reachable.';

const RAVEN_FILE = /\.rv[a-z]$/i;
const MISSING = /missing|not found/i;

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

function issueTitle(issue: Partial<ValidationIssue>): string {
  const file = text(issue.file);
  const field = text(issue.field);
  const category = text(issue.category);
  if (file && field) return `${file} · ${field}`;
  if (file) return category ? `${file} · ${category}` : file;
  return category ?? 'Model setup';
}

/** An issue of the model check, or of the setup check (a bare message). */
export function issueItem(issue: Partial<ValidationIssue> | string, id: string): BlockerItem {
  const i = typeof issue === 'string' ? { message: issue } : issue;
  return {
    id,
    severity: i.severity === 'warning' ? 'warning' : 'error',
    title: issueTitle(i),
    message: text(i.message) ?? '',
    suggestion: text(i.suggestion),
    file: text(i.file),
    line: typeof i.line === 'number' && Number.isInteger(i.line) && i.line > 0 ? i.line : undefined,
  };
}

function extensionOf(file: string | undefined): string | undefined {
  return file ? RAVEN_FILE.exec(file)?.[0]?.toLowerCase() : undefined;
}

/** Two items say the same when both report the same missing Raven file type, or have one title and message. */
function sameness(item: BlockerItem): string {
  const extension = extensionOf(item.file);
  if (extension && MISSING.test(item.message)) return `missing ${extension}`;
  return `${item.title}\n${item.message}`;
}

export function withoutRepeats(items: readonly BlockerItem[]): BlockerItem[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const key = sameness(item);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export interface BlockerSources {
  /** Errors of the last start the server refused for its pre-run checks. */
  refused?: readonly ValidationIssue[] | undefined;
  check: ModelCheck | undefined;
  setup: { errors: readonly string[]; warnings: readonly string[] } | undefined;
  /** The reasons the forcing data is not ready; empty when it is. */
  forcingReasons: readonly string[];
  raven: { available: boolean; message?: string | undefined };
}

export function blockerLists(s: BlockerSources): { errors: BlockerItem[]; warnings: BlockerItem[] } {
  const errors: BlockerItem[] = [
    ...(s.refused ?? []).map((issue, i) => issueItem(issue, `refused-${i}`)),
    ...(s.check?.errors ?? []).map((issue, i) => issueItem(issue, `check-error-${i}`)),
    ...(s.setup?.errors ?? []).map((message, i) => issueItem(message, `setup-error-${i}`)),
    ...s.forcingReasons.map((message, i) => ({ id: `forcing-${i}`, severity: 'error' as const, title: 'Forcing data', message, suggestion: FORCING_SUGGESTION })),
  ];
  if (!s.raven.available) {
    errors.push({ id: RAVEN_ITEM_ID, severity: 'error', title: 'Raven executable', message: s.raven.message || RAVEN_DEFAULT_MESSAGE });
  }
  const warnings: BlockerItem[] = [
    ...(s.check?.warnings ?? []).map((issue, i) => issueItem({ ...issue, severity: 'warning' }, `check-warning-${i}`)),
    ...(s.setup?.warnings ?? []).map((message, i) => issueItem({ message, severity: 'warning' }, `setup-warning-${i}`)),
  ];
  return { errors: withoutRepeats(errors), warnings: withoutRepeats(warnings) };
}

export interface PanelFacts {
  checkState: 'loading' | 'failed' | 'loaded';
  checkValid: boolean;
  checkError: string | undefined;
  setupCanRun: boolean;
  forcingReady: boolean;
  ravenAvailable: boolean;
  ravenMessage: string | undefined;
  refused: boolean;
  errors: readonly BlockerItem[];
  warnings: readonly BlockerItem[];
}

export interface PanelText {
  hidden: boolean;
  ravenOnly: boolean;
  tone: 'error' | 'warning';
  title: string;
  description: string;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function panelText(f: PanelFacts): PanelText {
  const loaded = f.checkState === 'loaded';
  const hidden = loaded && f.checkValid && f.setupCanRun && f.forcingReady && f.ravenAvailable && f.warnings.length === 0 && !f.refused;
  const ravenOnly = loaded && f.errors.length === 1 && f.errors[0]!.id === RAVEN_ITEM_ID && f.warnings.length === 0;
  const failed = f.checkState === 'failed';
  const tone = f.errors.length > 0 || failed ? 'error' : 'warning';
  let title: string;
  let description: string;
  if (ravenOnly) {
    title = f.ravenMessage || 'Raven executable not found';
    description = 'Browse to the executable or paste its path, then save.';
  } else if (f.checkState === 'loading') {
    title = 'Validating model…';
    description = 'Checking Raven inputs against the backend validator.';
  } else if (failed) {
    title = 'Validation issues';
    description = f.checkError || 'Could not load validation results.';
  } else if (f.errors.length > 0) {
    title = 'Validation issues';
    description = `${f.errors.length} ${plural(f.errors.length, 'issue', 'issues')} must be fixed before running.`;
  } else {
    title = 'Validation warnings';
    description = `${f.warnings.length} ${plural(f.warnings.length, 'warning', 'warnings')} — you can still run.`;
  }
  return { hidden, ravenOnly, tone, title, description };
}

export interface ItemAction {
  label: 'Open' | 'Create' | 'Review';
  to: string;
}

/** Where an item's link leads: the file, the setup page to create it, or the setup page. */
export function itemAction(item: BlockerItem, projectId: string, files: readonly string[]): ItemAction {
  const setup = `/project/${projectId}/config`;
  const file = item.file;
  if (file) {
    const existing = files.find((f) => f.toLowerCase() === file.toLowerCase());
    if (existing) return { label: 'Open', to: `/project/${projectId}/file/${encodeURIComponent(existing)}` };
    const extension = extensionOf(file);
    if (extension) return { label: 'Create', to: `${setup}?focus=${extension.slice(1)}` };
  }
  return { label: 'Review', to: setup };
}

/** The item's second line: its file and suggestion, the file left out when it is a bare extension the message names. */
export function itemDetail(item: BlockerItem): string {
  const file = item.file;
  const bareExtension = file !== undefined && /^\.[a-z0-9]+$/i.test(file) && item.message.toLowerCase().includes(file.toLowerCase());
  const where = bareExtension || file === undefined ? undefined : item.line ? `${file}, line ${item.line}` : file;
  return [where, item.suggestion].filter(Boolean).join(' · ');
}
