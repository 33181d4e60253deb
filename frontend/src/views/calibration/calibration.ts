// The calibration launcher's rules and the Calibration page's chart arithmetic, kept apart
// from the views so that they can be checked on their own.
import type { CalibrationEvaluation, CalibrationStartRequest } from '../../api/calibration';
import type { CalibrationSession, ClusterJob, ParameterModeNote } from '../../api/types';
import { clusterJobs } from '../../components/clusterJobs';
import { isRecord } from '../../lib/storage';
import { seedError, seedOf, seedValue } from './runSlots';

export const MAX_ITERATIONS = 2000;

export type Transform = '' | 'log' | 'sqrt' | 'logit';

export const TRANSFORMS: readonly { value: Transform; label: string }[] = [
  { value: '', label: 'No transform' },
  { value: 'log', label: 'Log' },
  { value: 'sqrt', label: 'Square root' },
  { value: 'logit', label: 'Logit' },
];

export interface ParameterEntry {
  name: string;
  minValue: number;
  maxValue: number;
  defaultValue: number | null;
  transform: Transform;
}

/** The launcher's fields as typed: number fields stay text until they are checked. */
export interface LauncherForm {
  algorithm: string;
  iterations: string;
  r: string;
  population: string;
  crossover: string;
  mutation: string;
  complexes: string;
  swarmSize: string;
  /** The built-in searches' seed; empty draws one. */
  seed: string;
}

export const DEFAULT_FORM: LauncherForm = {
  algorithm: 'DDS',
  iterations: '1000',
  r: '0.2',
  population: '',
  crossover: '0.8',
  mutation: '0.1',
  complexes: '',
  swarmSize: '',
  seed: '',
};

export const isOstrich = (algorithm: string) => algorithm.toUpperCase().startsWith('OSTRICH');

/** The text as a finite number, or undefined; blank text is no number. */
export function parseNumber(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const value = Number(text);
  return Number.isFinite(value) ? value : undefined;
}

function inRange(text: string, lo: number, hi: number, whole = false): boolean {
  const value = parseNumber(text);
  return value !== undefined && value >= lo && value <= hi && (!whole || Number.isInteger(value));
}

const blankOrInRange = (text: string, lo: number, hi: number) => text.trim() === '' || inRange(text, lo, hi, true);

/** The first rule the form breaks, as the text the footer shows, or null. */
export function validationError(form: LauncherForm, entries: readonly ParameterEntry[], ostrichAvailable: boolean): string | null {
  const algorithm = form.algorithm.toUpperCase();
  if (!inRange(form.iterations, 2, MAX_ITERATIONS, true)) return `Iterations must be a whole number from 2 to ${MAX_ITERATIONS}.`;
  if (isOstrich(algorithm)) {
    if (!ostrichAvailable) return 'Ostrich wasn\u2019t found. Install it and set its path in Settings \u2192 Ostrich.';
    const blocked = entries.filter((e) => e.transform === 'sqrt' || e.transform === 'logit').map((e) => e.name);
    if (blocked.length > 0) return `Ostrich supports only the log transform. Change the transform for ${blocked.join(', ')}.`;
  }
  if ((algorithm === 'DDS' || algorithm === 'OSTRICH-DDS') && !inRange(form.r, 0.01, 1)) return 'Perturbation (r) must be a number from 0.01 to 1.';
  if (algorithm === 'OSTRICH-SCE' && !blankOrInRange(form.complexes, 1, 20)) {
    return 'Complexes must be a whole number from 1 to 20, or empty to let Ostrich choose.';
  }
  if (algorithm === 'OSTRICH-PSO' && !blankOrInRange(form.swarmSize, 4, 200)) {
    return 'Swarm size must be a whole number from 4 to 200, or empty for automatic.';
  }
  if (algorithm === 'GA') {
    if (!blankOrInRange(form.population, 4, 200)) return 'Population must be a whole number from 4 to 200, or empty for automatic.';
    if (!inRange(form.crossover, 0, 1)) return 'Crossover must be a number from 0 to 1.';
    if (!inRange(form.mutation, 0, 1)) return 'Mutation must be a number from 0 to 1.';
  }
  if (!isOstrich(algorithm)) return seedError(form.seed);
  return null;
}

/** The GA population used when the field is empty. */
export const automaticPopulation = (parameterCount: number) => Math.min(16, Math.max(6, 4 + 2 * parameterCount));

/** The particle swarm size used when the field is empty. */
export const automaticSwarm = (iterations: number) => Math.min(20, Math.max(4, Math.floor((Number.isFinite(iterations) ? iterations : 0) / 5)));

/** The method settings the start request carries; call only on a valid form. */
export function algorithmSettings(form: LauncherForm): Record<string, number> {
  const algorithm = form.algorithm.toUpperCase();
  const given = (text: string) => parseNumber(text);
  const settings: Record<string, number> = {};
  const put = (key: string, text: string) => {
    const value = given(text);
    if (value !== undefined) settings[key] = value;
  };
  if (algorithm === 'DDS' || algorithm === 'OSTRICH-DDS') put('r', form.r);
  else if (algorithm === 'OSTRICH-SCE') put('complexes', form.complexes);
  else if (algorithm === 'OSTRICH-PSO') put('swarm_size', form.swarmSize);
  else if (algorithm === 'GA') {
    put('population_size', form.population);
    put('crossover_rate', form.crossover);
    put('mutation_rate', form.mutation);
  }
  const seed = isOstrich(algorithm) ? undefined : seedValue(form.seed);
  if (seed !== undefined) settings.seed = seed;
  return settings;
}

// ---------------------------------------------------------------------------------------
// Pairs

export interface CalibrationPair {
  pair_id: string;
  label: string;
  observation_type?: string | null;
  subbasin_id?: string | number | null;
  observed_file?: string | null;
  simulated_column?: string | null;
  simulated_label?: string | null;
  available?: boolean;
  ready?: boolean;
}

export interface PairsAnswer {
  pairs: CalibrationPair[];
  default_pair_id?: string | null;
  message?: string | null;
  /** There is no completed run yet, so nothing to pair the observations with. */
  needs_run?: boolean;
}

export function readPairs(answer: PairsAnswer | undefined): PairsAnswer {
  if (!answer) return { pairs: [] };
  return { pairs: answer.pairs, default_pair_id: answer.default_pair_id ?? null, message: answer.message ?? null, needs_run: answer.needs_run === true };
}

/** The default pair, else the first available one, else the first. */
export function defaultPair(answer: PairsAnswer): CalibrationPair | undefined {
  return (
    answer.pairs.find((p) => p.pair_id === answer.default_pair_id) ?? answer.pairs.find((p) => p.available === true) ?? answer.pairs[0]
  );
}

/** The subbasin id the server scores for a pair; none lets it take the first. */
export function gaugeOf(pair: CalibrationPair | undefined): string | undefined {
  const id = pair?.subbasin_id;
  return id === null || id === undefined || id === '' ? undefined : String(id);
}

/** "Sub36 (subbasin 36)": the gauge a pair scores, named as the status names it. */
export function gaugeLabel(pair: CalibrationPair | undefined): string | undefined {
  const id = gaugeOf(pair);
  if (!pair || !id) return undefined;
  const name = (pair.simulated_label ?? pair.label.split(' vs ')[1] ?? '').replace(/\s*\[[^\]]*\]$/, '');
  return name ? `${name} (subbasin ${id})` : `subbasin ${id}`;
}

export const hasAvailablePair = (answer: PairsAnswer | undefined) => readPairs(answer).pairs.some((p) => p.available === true);

// ---------------------------------------------------------------------------------------
// The start request

export function startRequest(input: {
  projectId: string;
  entries: readonly ParameterEntry[];
  objective: string;
  form: LauncherForm;
  pair: CalibrationPair | undefined;
}): CalibrationStartRequest {
  const { pair, form } = input;
  const iterations = parseNumber(form.iterations);
  const body: CalibrationStartRequest = {
    project_id: input.projectId,
    parameters: input.entries.map((e) => ({
      name: e.name,
      min_value: e.minValue,
      max_value: e.maxValue,
      default_value: e.defaultValue ?? undefined,
      transform: e.transform || undefined,
    })),
    objective_function: input.objective,
    algorithm: form.algorithm,
    algorithm_settings: algorithmSettings(form),
    max_iterations: iterations,
    calibration_pair_id: pair?.pair_id,
    gauge: gaugeOf(pair),
    observed_variable: pair?.observation_type || 'HYDROGRAPH',
    observed_file: pair?.observed_file ?? undefined,
    subbasin_id: pair?.subbasin_id ?? undefined,
    simulated_column: pair?.simulated_column ?? pair?.simulated_label ?? undefined,
  };
  return JSON.parse(JSON.stringify(body)) as CalibrationStartRequest;
}

/** "2 parameters · DDS · up to 1000 runs". */
export function readyHint(count: number, algorithmLabel: string, iterations: string): string {
  return [`${count} ${count === 1 ? 'parameter' : 'parameters'}`, algorithmLabel, `up to ${iterations} runs`].join(' · ');
}

/** What the footer says while the start button cannot be used. */
export function blockedHint(input: { count: number; pairUsable: boolean; validation: string | null }): string | null {
  const { count, pairUsable, validation } = input;
  if (count > 0 && pairUsable) return validation;
  if (count === 0 && !pairUsable) return 'Choose a calibration pair and at least one parameter to start.';
  if (!pairUsable) return 'Choose a calibration pair with observed data to start.';
  return 'Pick at least one parameter to tune.';
}

// ---------------------------------------------------------------------------------------
// Charts

/** Whether a is a better objective value than b, for the objective's name. */
export function isBetter(objective: string | null | undefined, a: number, b: number): boolean {
  const name = (objective ?? '').toUpperCase();
  if (name === 'PBIAS' || name.endsWith('_ERROR')) return Math.abs(a) < Math.abs(b);
  if (['RMSE', 'MAE', 'MSE', 'SSE', 'ABSERR'].includes(name)) return a < b;
  return a > b;
}

/** The best value so far at each position. */
export function bestSoFar(objective: string | null | undefined, values: readonly number[]): number[] {
  const out: number[] = [];
  let best: number | undefined;
  for (const v of values) {
    if (best === undefined || isBetter(objective, v, best)) best = v;
    out.push(best);
  }
  return out;
}

/** The p-th percentile (0 to 1) by linear interpolation between ranks. */
export function percentile(sorted: readonly number[], p: number): number {
  if (sorted.length === 0) return Number.NaN;
  const at = (sorted.length - 1) * p;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (at - lo);
}

export interface ConvergenceRange {
  min: number;
  max: number;
  /** Runs drawn outside the range. */
  clipped: number;
}

/** The vertical range: the 10th to 90th percentile, widened to the best-so-far line, padded. */
export function convergenceRange(values: readonly number[], best: readonly number[]): ConvergenceRange | undefined {
  if (values.length === 0) return undefined;
  const sorted = [...values].sort((a, b) => a - b);
  let lo = Math.min(percentile(sorted, 0.1), ...best);
  let hi = Math.max(percentile(sorted, 0.9), ...best);
  const span = hi - lo;
  const pad = span > 0 ? span * 0.04 : Math.abs(lo) * 0.1 || 1;
  lo -= pad;
  hi += pad;
  return { min: lo, max: hi, clipped: values.filter((v) => v < lo || v > hi).length };
}

export function clippingNote(clipped: number): string | null {
  if (clipped <= 0) return null;
  const runs = clipped === 1 ? '1 run scored' : `${clipped} runs scored`;
  return `${runs} outside this range and ${clipped === 1 ? 'is' : 'are'} cut off, so the runs near the best stay readable.`;
}

/** Decimals of the convergence axis numbers. */
export function axisDecimals(value: number): number {
  const size = Math.abs(value);
  if (size >= 1000) return 0;
  if (size >= 10) return 1;
  if (size >= 1) return 2;
  return 3;
}

// ---------------------------------------------------------------------------------------
// Evaluations

export interface Evaluation {
  iteration: number;
  objective: number | null;
  parameters: Record<string, number | null>;
}

export function readHistory(answer: { history: CalibrationEvaluation[] } | undefined): Evaluation[] {
  return (answer?.history ?? []).map((e) => ({ iteration: e.iteration, objective: e.objective_value, parameters: e.parameters }));
}

/** The parameter values of the best evaluation so far, at each evaluation with an objective. */
export function bestParametersSoFar(objective: string | null | undefined, evaluations: readonly Evaluation[]): Evaluation[] {
  const out: Evaluation[] = [];
  let best: Evaluation | undefined;
  for (const e of evaluations) {
    if (e.objective === null) continue;
    if (!best || isBetter(objective, e.objective, best.objective!)) best = e;
    out.push({ ...best, iteration: e.iteration });
  }
  return out;
}

/**
 * The lines of the parameter-evolution chart: one per parameter, the classes of a
 * class-group parameter ("NAME::class" whose NAME has a mode note) drawn as one line.
 */
export function evolutionKeys(evaluations: readonly Evaluation[], modes: Record<string, unknown>): { key: string; label: string }[] {
  const seen = new Map<string, string>();
  for (const e of evaluations) {
    for (const key of Object.keys(e.parameters)) {
      const name = key.split('::')[0]!;
      if (key.includes('::') && name in modes) {
        if (!seen.has(name)) seen.set(name, `${name} (all classes)`);
      } else if (!seen.has(key)) seen.set(key, key);
    }
  }
  return [...seen].map(([key, label]) => ({ key, label }));
}

/** The value an evolution line shows for one evaluation: a group takes its first class. */
export function evolutionValue(e: Evaluation, key: string): number | null {
  if (key in e.parameters) return e.parameters[key] ?? null;
  const member = Object.keys(e.parameters).find((k) => k.startsWith(`${key}::`));
  return member ? (e.parameters[member] ?? null) : null;
}

/** "MELT_FACTOR=4.012, RAINSNOW_TEMP=—". */
export function parameterText(parameters: Record<string, number | null>): string {
  return Object.entries(parameters)
    .map(([k, v]) => `${k}=${v === null ? '\u2014' : v.toFixed(3)}`)
    .join(', ');
}

// ---------------------------------------------------------------------------------------
// Status

export const LIVE_STATUSES = ['starting', 'running', 'stopping'];

export const STATUS_NOTICES: Record<string, { title: string; fallback: string; level: 'success' | 'error' | 'warning' | 'info' }> = {
  completed: { title: 'Calibration completed', fallback: 'Review the calibrated parameters before accepting them into your project.', level: 'success' },
  failed: { title: 'Calibration failed', fallback: 'Check the calibration log for details.', level: 'error' },
  stopped: { title: 'Calibration stopped', fallback: 'Optimization was stopped.', level: 'warning' },
  interrupted: { title: 'Calibration interrupted', fallback: 'The server restarted during calibration. Last saved progress is shown.', level: 'warning' },
};

export const STATUS_COLOURS: Record<string, string> = { running: 'blue', completed: 'teal', failed: 'red', interrupted: 'yellow' };


// ---------------------------------------------------------------------------------------
// The shown calibration

export interface ShownStatus {
  status: string | null;
  progress: number;
  current_iteration: number;
  max_iterations: number;
  best_objective: number | null;
  best_parameters: Record<string, number> | null;
  message: string | null;
  objective_function: string | null;
  /** "Sub36 (subbasin 36)": the gauge the objective scores; null for a session without one. */
  gauge: string | null;
  baseline_objective: number | null;
  improved_over_baseline: boolean | null;
  parameter_modes: Record<string, ParameterModeNote>;
  algorithm: string | null;
  rvp_file: string | null;
  parameters_applied: boolean;
  /** The built-in search's seed; null for Ostrich's own or none. */
  seed: number | null;
  /** Trials the search runs at once. */
  parallel: number | null;
  /** The jobs its trials have out on the cluster. */
  cluster_jobs: ClusterJob[];
}

export const EMPTY_STATUS: ShownStatus = {
  status: null,
  progress: 0,
  current_iteration: 0,
  max_iterations: 1000,
  best_objective: null,
  best_parameters: null,
  message: null,
  objective_function: null,
  gauge: null,
  baseline_objective: null,
  improved_over_baseline: null,
  parameter_modes: {},
  algorithm: null,
  rvp_file: null,
  parameters_applied: false,
  seed: null,
  parallel: null,
  cluster_jobs: [],
};

const numberOr = <T>(v: unknown, fallback: T): number | T => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/**
 * A status message over what is shown: counters and best values are taken as sent (absent
 * means none), the descriptive keys are kept when the message leaves them out. Anything
 * that is not a status message changes nothing.
 */
export function mergeStatus(shown: ShownStatus, message: unknown): ShownStatus {
  if (!isRecord(message) || message.type !== 'status') return shown;
  const has = (key: string) => key in message && message[key] !== undefined;
  const text = (key: keyof ShownStatus) => (has(key) ? (typeof message[key] === 'string' ? (message[key] as string) : null) : (shown[key] as string | null));
  const best = isRecord(message.best_parameters) ? (message.best_parameters as Record<string, number>) : null;
  return {
    status: typeof message.status === 'string' ? message.status : shown.status,
    progress: numberOr(message.progress, 0),
    current_iteration: numberOr(message.current_iteration, 0),
    max_iterations: numberOr(message.max_iterations, shown.max_iterations),
    best_objective: numberOr(message.best_objective, null),
    best_parameters: best && Object.keys(best).length > 0 ? best : null,
    message: text('message'),
    objective_function: text('objective_function'),
    gauge: has('gauge') ? (isRecord(message.gauge) && typeof message.gauge.label === 'string' ? message.gauge.label : null) : shown.gauge,
    baseline_objective: has('baseline_objective') ? numberOr(message.baseline_objective, null) : shown.baseline_objective,
    improved_over_baseline: has('improved_over_baseline')
      ? typeof message.improved_over_baseline === 'boolean'
        ? message.improved_over_baseline
        : null
      : shown.improved_over_baseline,
    // The socket sends the status the status route answers.
    parameter_modes: isRecord(message.parameter_modes) ? (message.parameter_modes as Record<string, ParameterModeNote>) : shown.parameter_modes,
    algorithm: text('algorithm'),
    rvp_file: text('rvp_file'),
    parameters_applied: typeof message.parameters_applied === 'boolean' ? message.parameters_applied : shown.parameters_applied,
    seed: has('algorithm_settings') ? seedOf(message.algorithm_settings) : shown.seed,
    parallel: has('algorithm_settings') ? parallelOf(message.algorithm_settings) : shown.parallel,
    cluster_jobs: clusterJobs(message.cluster_jobs),
  };
}

const parallelOf = (settings: unknown) => {
  const n = isRecord(settings) ? settings.parallel_candidates : undefined;
  return typeof n === 'number' && Number.isInteger(n) ? n : null;
};

export const isLive = (status: string | null | undefined) => LIVE_STATUSES.includes(status ?? '');

/** The sessions list with one session's counter and best score as its live status has them. */
export function withProgress(sessions: CalibrationSession[] | undefined, id: string, shown: Pick<ShownStatus, 'current_iteration' | 'best_objective' | 'status'>): CalibrationSession[] | undefined {
  return sessions?.map((s) =>
    (s.calibration_id ?? s.id) === id
      ? { ...s, current_iteration: shown.current_iteration, iteration: shown.current_iteration, ...(shown.best_objective !== null ? { best_value: shown.best_objective } : {}), ...(shown.status ? { status: shown.status } : {}) }
      : s,
  );
}
