// The sensitivity launcher's rules and the results panel's reading of a result, kept apart
// from the views so that they can be checked on their own.
import type { SensitivityRequest } from '../../api/calibration';
import type { ParameterRow, ValueKind } from '../../components/parameterRows';
import { classKey, keyLabel, rangeOutsideKind } from '../../components/parameterRows';
import { isRecord } from '../../lib/storage';
import { type CalibrationPair, gaugeOf, parseNumber } from '../calibration/calibration';
import { seedValue } from '../calibration/runSlots';

export type MethodId = 'nominal_range' | 'morris' | 'sobol';

export interface SensitivityMethod {
  id: MethodId;
  label: string;
  /** The fewest parameters the method can rank. */
  fewest: number;
  description: string;
}

export const METHODS: readonly SensitivityMethod[] = [
  { id: 'nominal_range', label: 'Nominal range', fewest: 1, description: 'One-at-a-time swings from nominal to low/high. Fast screening.' },
  { id: 'morris', label: 'Morris', fewest: 2, description: 'Elementary-effects screening for importance (\u03bc*) and interactions (\u03c3).' },
  { id: 'sobol', label: 'Sobol', fewest: 2, description: 'Variance-based S1/ST indices. More Raven evaluations.' },
];

export const methodOf = (id: string): SensitivityMethod => METHODS.find((m) => m.id === id) ?? METHODS[0]!;

export const OBJECTIVES = ['NSE', 'KGE', 'RMSE'] as const;

/** The launcher's fields as typed: number fields stay text until the run. */
export interface SensitivityForm {
  method: MethodId;
  objective: string;
  trajectories: string;
  levels: string;
  baseSamples: string;
  swingMode: 'bounds' | 'percent';
  swingPercent: string;
  /** Morris and Sobol: the seed of the samples; empty draws one. */
  seed: string;
}

export const DEFAULT_SENSITIVITY_FORM: SensitivityForm = {
  method: 'nominal_range',
  objective: 'NSE',
  trajectories: '10',
  levels: '4',
  baseSamples: '16',
  swingMode: 'bounds',
  swingPercent: '20',
  seed: '',
};

/** Whether the method draws random samples, and so takes a seed. */
export const drawsSamples = (method: MethodId) => method === 'morris' || method === 'sobol';

/** Low, high and nominal value of one key, as typed. */
export interface RangeText {
  min: string;
  max: string;
  nominal: string;
}

const text = (value: number | null | undefined) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

function suggested(source: { currentValue: number | null; suggestedMin: number | null; suggestedMax: number | null }): RangeText {
  return {
    min: text(source.suggestedMin ?? source.currentValue),
    max: text(source.suggestedMax ?? source.currentValue),
    nominal: text(source.currentValue),
  };
}

/** The suggested range of every row and of every class of a row. */
export function suggestedRanges(rows: readonly ParameterRow[]): Record<string, RangeText> {
  const ranges: Record<string, RangeText> = {};
  for (const row of rows) {
    ranges[row.name] = suggested(row);
    for (const c of row.classes) ranges[classKey(row.name, c.className)] = suggested(c);
  }
  return ranges;
}

/**
 * The first n distinct parameter names, those the model's methods are known to read first
 * ("read_by"), then the rest in the server's order, those the last run's log calls unused
 * last (Raven's advisory is not always so); never those Raven ignores.
 */
export function firstRowNames(answer: unknown, n: number, without: readonly string[] = []): string[] {
  const rows = (Array.isArray(answer) ? answer : []).filter(
    (r): r is Record<string, unknown> & { name: string } =>
      isRecord(r) && typeof r.name === 'string' && !(typeof r.ignored === 'string' && r.ignored) && !without.includes(r.name),
  );
  const rank = (r: Record<string, unknown>) => (typeof r.read_by === 'string' && r.read_by ? 0 : typeof r.unused === 'string' && r.unused ? 2 : 1);
  const names: string[] = [];
  for (const group of [0, 1, 2])
    for (const r of rows) if (names.length < n && rank(r) === group && !names.includes(r.name)) names.push(r.name);
  return names;
}

/** The row's (or its class's) suggestions for a key, when it has both. */
export function suggestionsFor(rows: readonly ParameterRow[], key: string): { min: number; max: number } | undefined {
  const at = key.indexOf('::');
  const row = rows.find((r) => r.name === (at < 0 ? key : key.slice(0, at)));
  const source = at < 0 ? row : row?.classes.find((c) => c.className === key.slice(at + 2));
  if (!source || source.suggestedMin === null || source.suggestedMax === null) return undefined;
  return { min: source.suggestedMin, max: source.suggestedMax };
}

/** The field read as a whole number (leading digits count), or the fallback. */
export function wholeNumber(field: string, fallback: number): number {
  const value = Number.parseInt(field.trim(), 10);
  return Number.isFinite(value) ? value : fallback;
}

const clamp = (value: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, value));

/**
 * Model runs the analysis makes for k keys. Sobol evaluates the two base matrices and one
 * mixed matrix per parameter, so N x (k + 2).
 */
export function estimateRuns(form: Pick<SensitivityForm, 'method' | 'trajectories' | 'baseSamples'>, k: number): number {
  if (k <= 0) return 0;
  if (form.method === 'morris') return clamp(wholeNumber(form.trajectories, 10), 2, 50) * (k + 1);
  if (form.method === 'sobol') return clamp(wholeNumber(form.baseSamples, 16), 4, 64) * (k + 2);
  return 1 + 2 * k;
}

/** The text for too few keys, or null when the method has enough. */
export function fewestHint(method: MethodId, k: number): string | null {
  const { fewest, label } = methodOf(method);
  if (k >= fewest) return null;
  return fewest === 1 ? 'Select at least one parameter.' : `Select at least ${fewest} parameters for ${label}.`;
}

export interface ParsedRange {
  name: string;
  min: number;
  max: number;
  nominal: number;
}

/** The range field a check points at: the parameter's key and which of its three values. */
export interface RangeField {
  key: string;
  part: keyof RangeText;
}

/** The first check the selection fails, with the field to show, or the parsed ranges. */
export function checkRun(
  method: MethodId,
  keys: readonly string[],
  ranges: Readonly<Record<string, RangeText | undefined>>,
  kindOf: (key: string) => ValueKind = () => 'any',
  ravenMaxOf: (key: string) => { value: number; reason: string } | null = () => null,
): { error: string; field?: RangeField } | { parsed: ParsedRange[] } {
  const few = fewestHint(method, keys.length);
  if (few) return { error: few };
  const parsed: ParsedRange[] = [];
  for (const key of keys) {
    const label = keyLabel(key);
    const range = ranges[key];
    if (!range) return { error: `Missing bounds for ${label}.`, field: { key, part: 'min' } };
    const [min, max, nominal] = [range.min, range.max, range.nominal].map(parseNumber);
    if (min === undefined || max === undefined || nominal === undefined) {
      const part = min === undefined ? 'min' : nominal === undefined ? 'nominal' : 'max';
      return { error: `Enter valid numbers for ${label} (min, max, nominal).`, field: { key, part } };
    }
    if (min >= max) return { error: `${label}: min must be less than max.`, field: { key, part: 'min' } };
    const outside = rangeOutsideKind(key, kindOf(key), min, max);
    if (outside) return { error: outside, field: { key, part: min < 0 ? 'min' : 'max' } };
    // Raven's limit holds while the parameter it is set by stays as it is; with both varied the start checks them.
    const limit = keys.some((k) => k.split('::')[0] === 'FIELD_CAPACITY') ? null : ravenMaxOf(key);
    if (limit && max > limit.value) return { error: limit.reason, field: { key, part: 'max' } };
    if (nominal < min || nominal > max) return { error: `${label}: nominal must be between min (${min}) and max (${max}).`, field: { key, part: 'nominal' } };
    parsed.push({ name: key, min, max, nominal });
  }
  return { parsed };
}

/** The element id of one range field, for scrolling to it. */
export const rangeFieldId = (field: RangeField) => `sensitivity-range-${field.key.replace(/[^A-Za-z0-9_-]/g, '_')}-${field.part}`;

/** The start request; keys without a value are left out. */
export function sensitivityRequest(input: { projectId: string; form: SensitivityForm; parsed: readonly ParsedRange[]; pair: CalibrationPair | undefined }): SensitivityRequest {
  const { form, pair } = input;
  const trajectories = wholeNumber(form.trajectories, 10);
  const samples = form.method === 'morris' ? trajectories : form.method === 'sobol' ? wholeNumber(form.baseSamples, 16) : 1;
  const settings: SensitivityRequest['method_settings'] =
    form.method === 'morris'
      ? { n_levels: wholeNumber(form.levels, 4) }
      : form.method === 'nominal_range'
        ? { swing_mode: form.swingMode, swing_percent: parseNumber(form.swingPercent) ?? 20 }
        : {};
  const seed = drawsSamples(form.method) ? seedValue(form.seed) : undefined;
  if (seed !== undefined) settings.seed = seed;
  const body: SensitivityRequest = {
    project_id: input.projectId,
    method: form.method,
    n_samples: samples,
    objective_function: form.objective,
    method_settings: settings,
    parameters: input.parsed.map((p) => ({ name: p.name, min_value: p.min, max_value: p.max, default_value: p.nominal })),
    calibration_pair_id: pair?.pair_id,
    gauge: gaugeOf(pair),
    observed_file: pair?.observed_file ?? undefined,
    observed_variable: pair?.observation_type || 'HYDROGRAPH',
    subbasin_id: pair?.subbasin_id ?? undefined,
  };
  return JSON.parse(JSON.stringify(body)) as SensitivityRequest;
}

/** "Morris · NSE · 3 parameters". */
export const jobSummary = (method: MethodId, objective: string, k: number) => `${methodOf(method).label} \u00b7 ${objective} \u00b7 ${k} parameter${k === 1 ? '' : 's'}`;

// ---------------------------------------------------------------------------------------
// The results panel

const lowerMethod = (result: Record<string, unknown>) => (typeof result.method === 'string' ? result.method.toLowerCase() : '');

/** The index the bar chart draws and its label. */
export function drawnIndex(result: Record<string, unknown>): { key: string; label: string } {
  const method = lowerMethod(result);
  if (method === 'morris') return { key: 'mu_star', label: '\u03bc*' };
  if (method === 'sobol') return { key: 'ST', label: 'ST' };
  return { key: 'absolute_swing', label: '|\u0394 objective|' };
}

export interface RankingColumn {
  label: string;
  index: string;
  /** Whether the index has a 95 % interval beside it ("{index}_conf"). */
  interval: boolean;
}

export function rankingColumns(result: Record<string, unknown>): RankingColumn[] {
  const method = lowerMethod(result);
  if (method === 'morris') return [{ label: '\u03bc*', index: 'mu_star', interval: false }, { label: '\u03bc', index: 'mu', interval: false }, { label: '\u03c3', index: 'sigma', interval: false }];
  if (method === 'sobol') return [{ label: 'S1', index: 'S1', interval: true }, { label: 'ST', index: 'ST', interval: true }];
  if (method === 'nominalrange') {
    return [
      { label: '|\u0394 obj|', index: 'absolute_swing', interval: false },
      { label: 'Rel. swing', index: 'relative_swing', interval: false },
      { label: 'Obj low', index: 'objective_low', interval: false },
      { label: 'Obj high', index: 'objective_high', interval: false },
    ];
  }
  return [];
}

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export const parameterNames = (result: Record<string, unknown>): string[] =>
  Array.isArray(result.parameter_names) ? result.parameter_names.filter((n): n is string => typeof n === 'string') : [];

const indices = (result: Record<string, unknown>) => (isRecord(result.indices) ? result.indices : {});

/** The bar heights of the drawn index, one per parameter name; none without names or index. */
export function barValues(result: Record<string, unknown>): { names: string[]; values: number[] } | undefined {
  const names = parameterNames(result);
  const index = indices(result)[drawnIndex(result).key];
  if (names.length === 0 || !Array.isArray(index)) return undefined;
  return { names, values: names.map((_, i) => finite(index[i]) ?? 0) };
}

/**
 * The parameters an earlier result found without any effect: their drawn index is exactly 0
 * (Raven gave the same objective whatever their value). None without a result.
 */
export function noEffectNames(result: unknown): string[] {
  if (!isRecord(result)) return [];
  const index = indices(result)[drawnIndex(result).key];
  if (!Array.isArray(index)) return [];
  return parameterNames(result).filter((_, i) => index[i] === 0);
}

/** The first pick of the launcher: firstRowNames, leaving out what the earlier result found without effect. */
export function firstPick(answer: unknown, n: number, earlier: unknown): { keys: string[]; leftOut: string[] } {
  const none = noEffectNames(earlier);
  const today = firstRowNames(answer, n);
  return { keys: firstRowNames(answer, n, none), leftOut: today.filter((name) => none.includes(name)) };
}

/** "Left out of the first pick: A and B moved NSE by 0 in the last analysis."; null without any. */
export function leftOutText(leftOut: readonly string[], earlier: unknown): string | null {
  if (leftOut.length === 0) return null;
  const objective = isRecord(earlier) && typeof earlier.objective_function === 'string' && earlier.objective_function ? earlier.objective_function : 'the objective';
  const names = leftOut.length === 1 ? leftOut[0]! : `${leftOut.slice(0, -1).join(', ')} and ${leftOut[leftOut.length - 1]!}`;
  return `Left out of the first pick: ${names} moved ${objective} by 0 in the last analysis.`;
}

export interface RankingCell {
  value: number | null;
  interval: [number, number] | null;
}

export interface RankingRow {
  rank: number;
  name: string;
  cells: RankingCell[];
}

function intervalAt(list: unknown, i: number): [number, number] | null {
  const pair = Array.isArray(list) ? list[i] : undefined;
  if (!Array.isArray(pair)) return null;
  const [lo, hi] = [finite(pair[0]), finite(pair[1])];
  return lo === null || hi === null ? null : [lo, hi];
}

/** The rankings in ascending rank, each with the columns' values and intervals. */
export function rankingRows(result: Record<string, unknown>): RankingRow[] {
  if (!isRecord(result.rankings)) return [];
  const names = parameterNames(result);
  const all = indices(result);
  const columns = rankingColumns(result);
  return Object.entries(result.rankings)
    .filter((e): e is [string, number] => typeof e[1] === 'number')
    .sort((a, b) => a[1] - b[1])
    .map(([name, rank]) => {
      const i = names.indexOf(name);
      return {
        rank,
        name,
        cells: columns.map((c) => ({
          value: i < 0 || !Array.isArray(all[c.index]) ? null : finite((all[c.index] as unknown[])[i]),
          interval: c.interval && i >= 0 ? intervalAt(all[`${c.index}_conf`], i) : null,
        })),
      };
    });
}

/** The parameter of the smallest rank. */
export function mostSensitive(result: unknown): string | undefined {
  if (!isRecord(result) || !isRecord(result.rankings)) return undefined;
  let best: [string, number] | undefined;
  for (const [name, rank] of Object.entries(result.rankings)) {
    if (typeof rank === 'number' && (!best || rank < best[1])) best = [name, rank];
  }
  return best?.[0];
}

const OBJECTIVE_SOURCES: Record<string, string> = {
  raven: 'Raven',
  raven_diagnostics: 'Raven Diagnostics.csv',
  hydrograph_aligned: 'aligned hydrographs',
};

/** "24 model evaluations · nominal objective 0.7120 · Raven · 2 failed". */
export function resultDescription(result: Record<string, unknown>): string {
  const meta = isRecord(result.metadata) ? result.metadata : {};
  const parts = [`${finite(result.n_samples) ?? 0} model evaluations`];
  const nominal = finite(meta.objective_nominal);
  if (nominal !== null) parts.push(`nominal objective ${nominal.toFixed(4)}`);
  if (typeof meta.objective_source === 'string') parts.push(OBJECTIVE_SOURCES[meta.objective_source] ?? meta.objective_source);
  const failed = finite(meta.failed_model_runs);
  if (failed !== null && failed > 0) parts.push(`${failed} failed`);
  return parts.join(' \u00b7 ');
}

export const resultWarning = (result: Record<string, unknown>): string | null =>
  isRecord(result.metadata) && typeof result.metadata.warning === 'string' && result.metadata.warning !== '' ? result.metadata.warning : null;

/** "sensitivity-morris.json"; "sensitivity-results.csv" without a method. */
export function downloadName(result: Record<string, unknown>, extension: 'json' | 'csv'): string {
  const method = typeof result.method === 'string' && result.method !== '' ? result.method : 'results';
  return `sensitivity-${method}.${extension}`;
}

export const CSV_DELIMITERS: Record<string, string> = { comma: ',', semicolon: ';', tab: '\t', space: ' ' };

export const csvDelimiter = (preference: unknown) => (typeof preference === 'string' ? CSV_DELIMITERS[preference] : undefined) ?? ',';

const isNumberList = (list: unknown[]) => list.length > 0 && list.every((v) => v === null || typeof v === 'number') && list.some((v) => typeof v === 'number');

function leaves(value: unknown, path: string, out: [string, string][]): void {
  if (value === null || value === undefined) return;
  if (Array.isArray(value)) {
    // A null inside a list of numbers keeps its place as an empty value.
    out.push([path, isNumberList(value) ? value.map((v) => (typeof v === 'number' ? v.toFixed(6) : '')).join(';') : JSON.stringify(value)]);
  } else if (isRecord(value)) {
    for (const [key, item] of Object.entries(value)) leaves(item, path === '' ? key : `${path}.${key}`, out);
  } else {
    out.push([path, String(value)]);
  }
}

const quoted = (cell: string) => `"${cell.replace(/"/g, '""')}"`;

/** The result as "key","value" rows, one per leaf. */
export function resultCsv(result: unknown, delimiter = ','): string {
  const rows: [string, string][] = [['key', 'value']];
  leaves(result, '', rows);
  return rows.map((row) => row.map(quoted).join(delimiter)).join('\n') + '\n';
}

export const resultJson = (result: unknown) => `${JSON.stringify(result, null, 2)}\n`;
