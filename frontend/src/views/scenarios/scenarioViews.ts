// The rules of the scenario page's views: the selection kept in the address, batch texts,
// the comparison's best performers, the stress-test grid and the spread bands.
import type { StressTestEntry } from '../../api/scenarios';
import type { BatchJob, ScenarioBatch } from '../../api/types';
import { type DateFormats, formatPeriod, formatStampDate, readDateFormats } from '../../components/charts/chartFormat';
import { timeLeftText } from '../../lib/relativeTime';
import { isRecord } from '../../lib/storage';
import { recordCount } from '../../lib/text';

export { timeLeftText };

// ---------------------------------------------------------------------------------------
// Selection in the address: ?tab=…&compare=id,id&stress=<group>

export const SCENARIO_TABS = ['batches', 'compare', 'stress', 'spread'] as const;
export type ScenarioTab = (typeof SCENARIO_TABS)[number];

export interface ScenarioSelection {
  tab: ScenarioTab;
  /** Scenario ids picked for comparison (and the spread), in the order picked. */
  compare: string[];
  /** The stress test's group key. */
  stress: string | null;
}

/** "a, b,,a" gives a and b: blanks and repeats dropped, order kept. */
export function parseIdList(text: string | null): string[] {
  const ids: string[] = [];
  for (const part of (text ?? '').split(',')) {
    const id = part.trim();
    if (id !== '' && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

/**
 * The selection the address holds. Without a tab the page opens where the hand-over points:
 * a stress test on its surface, a comparison on Compare, else on Batches.
 */
export function readSelection(params: URLSearchParams): ScenarioSelection {
  const compare = parseIdList(params.get('compare'));
  const stress = params.get('stress')?.trim() || null;
  const asked = params.get('tab');
  const tab: ScenarioTab = SCENARIO_TABS.includes(asked as ScenarioTab) ? (asked as ScenarioTab) : stress ? 'stress' : compare.length > 0 ? 'compare' : 'batches';
  return { tab, compare, stress };
}

/** The address parameters with the change applied; other parameters are kept. */
export function withSelection(params: URLSearchParams, change: Partial<ScenarioSelection>): URLSearchParams {
  const next = new URLSearchParams(params);
  if (change.tab !== undefined) next.set('tab', change.tab);
  if (change.compare !== undefined) {
    const ids = parseIdList(change.compare.join(','));
    if (ids.length > 0) next.set('compare', ids.join(','));
    else next.delete('compare');
  }
  if (change.stress !== undefined) {
    if (change.stress) next.set('stress', change.stress);
    else next.delete('stress');
  }
  return next;
}

// ---------------------------------------------------------------------------------------
// Batches

export const MIN_CONCURRENT = 1;
export const MAX_CONCURRENT = 4;
export const DEFAULT_CONCURRENT = 2;

/** "3 of 8": finished (complete or failed) jobs of all jobs. */
/**
 * How far a live batch has come and how long it has left, by the jobs done so far: each
 * running job counts by its time running over the mean time of the finished ones (at most
 * 95 %, never done before it is), so the bar moves between jobs instead of jumping; the time
 * left is the work left over the runs at once. Null estimate until a job has finished.
 */
export function batchEstimate(batch: ScenarioBatch, now = Date.now()): { percent: number; secondsLeft: number | null } {
  const jobs = jobsOf(batch);
  const total = batch.total_jobs ?? jobs.length;
  const finished = batch.finished_jobs ?? 0;
  const base = typeof batch.progress === 'number' ? batch.progress : total > 0 ? (finished / total) * 100 : 0;
  const took = jobs
    .filter((j) => j.status === 'complete' || j.status === 'failed')
    .map((j) => j.duration_seconds)
    .filter((d): d is number => typeof d === 'number' && Number.isFinite(d) && d > 0);
  if (total === 0 || took.length === 0) return { percent: base, secondsLeft: null };
  const mean = took.reduce((a, b) => a + b, 0) / took.length;
  const running = jobs.filter((j) => j.status === 'running');
  const runningDone = running.reduce((sum, j) => {
    const started = j.start_time ? Date.parse(j.start_time) : NaN;
    return sum + (Number.isFinite(started) ? Math.min(0.95, Math.max(0, (now - started) / 1000 / mean)) : 0);
  }, 0);
  const pending = jobs.filter((j) => j.status === 'pending').length;
  const percent = Math.min(100, Math.max(base, ((finished + runningDone) / total) * 100));
  const atOnce = Math.max(1, Math.min(batch.max_concurrent ?? 1, running.length + pending));
  const secondsLeft = ((running.length - runningDone + pending) * mean) / atOnce;
  return { percent, secondsLeft: Math.max(0, secondsLeft) };
}

export const progressText = (batch: ScenarioBatch) => `${batch.finished_jobs ?? 0} of ${batch.total_jobs ?? batch.jobs?.length ?? 0}`;

/** "complete_with_errors" reads "Complete with errors". */
export function statusLabel(status: string | null | undefined): string {
  const text = (status ?? '').replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function statusColor(status: string | null | undefined): string {
  switch (status) {
    case 'complete':
      return 'teal';
    case 'complete_with_errors':
      return 'yellow';
    case 'failed':
      return 'red';
    case 'cancelled':
      return 'gray';
    case 'running':
      return 'blue';
    default:
      return 'gray';
  }
}

/** "42 s", "3 min 05 s", "1 h 02 min"; a dash when unknown. */
export function durationText(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '—';
  if (seconds < 60) return `${seconds < 10 ? seconds.toFixed(1) : Math.round(seconds)} s`;
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h} h ${String(m).padStart(2, '0')} min` : `${m} min ${String(s).padStart(2, '0')} s`;
}

/** A batch's jobs, whatever the answer holds. */
export function jobsOf(batch: ScenarioBatch): BatchJob[] {
  return Array.isArray(batch.jobs) ? batch.jobs.filter((j): j is BatchJob => isRecord(j) && typeof j.job_id === 'string') : [];
}

// ---------------------------------------------------------------------------------------
// Comparison

export const METRIC_CHOICES = ['NSE', 'KGE', 'RMSE', 'LOG_NSE', 'PBIAS', 'R2', 'PEAK_ERROR', 'VOLUME_ERROR'] as const;
export const DEFAULT_METRICS = ['NSE', 'KGE', 'RMSE'];

/** The label of a direction the server ranks a metric by ("higher", "lower", "closest_to_zero"). */
function directionText(direction: unknown): string | null {
  if (direction === 'higher') return 'higher is better';
  if (direction === 'lower') return 'lower is better';
  if (direction === 'closest_to_zero') return 'closest to 0 is better';
  return null;
}

export interface Hydrograph {
  dates: string[];
  simulated: (number | null)[];
  observed: (number | null)[];
}

export interface ComparedScenario {
  id: string;
  name: string;
  type: string;
  lastRunStatus: string | null;
  lastError: string | null;
  metrics: Record<string, number | null>;
  /** The records a score of a subset of the pairs was computed on (LOG_NSE: both flows above 0). */
  metricDays: Record<string, number>;
  /** The run's time step in minutes, which those records are of; null when not known. */
  stepMinutes: number | null;
  fitApplicable: boolean;
  fitNote: string | null;
  flowSummary: Record<string, unknown> | null;
  waterUse: Record<string, unknown> | null;
  period: { start: string; end: string } | null;
  hydrograph: Hydrograph | null;
  warnings: string[];
  /** Whether its run was made on the files the baseline ran on; null when that is not known. */
  modelFiles: 'same' | 'other' | null;
}

/** A gauge of the model: the subbasin its hydrograph column belongs to, as Raven names it. */
export interface Gauge {
  subbasinId: string;
  name: string;
}

export function readGauge(value: unknown): Gauge | null {
  return isRecord(value) && typeof value.subbasin_id === 'string' ? { subbasinId: value.subbasin_id, name: typeof value.name === 'string' ? value.name : '' } : null;
}

export function readGauges(value: unknown): Gauge[] {
  return Array.isArray(value) ? value.map(readGauge).filter((g): g is Gauge => g !== null) : [];
}

/** "Sub43 (subbasin 43)", or the id alone where the name is the id. */
export const gaugeText = (g: Gauge) => (g.name && g.name !== g.subbasinId ? `${g.name} (subbasin ${g.subbasinId})` : `Subbasin ${g.subbasinId}`);

export interface Comparison {
  /** The gauge every run was judged at, and the gauges there are to choose from. */
  gauge: Gauge | null;
  gauges: Gauge[];
  baseline: { name: string; flowSummary: Record<string, unknown> | null; period: { start: string; end: string } | null; hydrograph: Hydrograph | null } | null;
  scenarios: ComparedScenario[];
  metrics: string[];
  /** Which way is better for each metric, as the server ranks it. */
  directions: Record<string, string>;
  best: Record<string, { scenario: string; value: number }>;
  warnings: string[];
  /** The sentence naming the runs made on other model files than the baseline's, with what to do. */
  otherFilesNote: string | null;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

const modelFilesOf = (value: unknown) => (value === 'same' || value === 'other' ? value : null);

/** A run's period from its first day to the last day it simulated (the server's "end" is the last row's stamp, a day later). */
export function periodOf(value: unknown): { start: string; end: string } | null {
  if (!isRecord(value) || typeof value.start !== 'string' || typeof value.end !== 'string') return null;
  return { start: value.start, end: typeof value.last_day === 'string' ? value.last_day : value.end };
}

function hydrographOf(value: unknown): Hydrograph | null {
  if (!isRecord(value) || !Array.isArray(value.dates)) return null;
  const dates = texts(value.dates);
  const values = (list: unknown) => dates.map((_, i) => (Array.isArray(list) ? numberOrNull(list[i]) : null));
  return { dates, simulated: values(value.simulated), observed: values(value.observed) };
}

/** "(7,139 d)" or "(45,072 hourly steps)", by the run's step, beside a score computed on a subset of the records, with its sentence; none for a score of every pair. */
export function comparedDays(scenario: Pick<ComparedScenario, 'metricDays' | 'metrics' | 'stepMinutes'>, metric: string): { note: string; title: string } | null {
  const days = scenario.metricDays[metric];
  if (days === undefined || scenario.metrics[metric] === null || scenario.metrics[metric] === undefined) return null;
  return {
    note: `(${recordCount(days, scenario.stepMinutes, { short: true })})`,
    title: `Computed on the ${recordCount(days, scenario.stepMinutes)} both flows are above zero.`,
  };
}

/** The comparison answer read defensively; unknown shapes give empty parts. */
export function readComparison(answer: unknown): Comparison {
  const record = isRecord(answer) ? answer : {};
  const metrics = texts(record.metrics);
  const scenarios = (Array.isArray(record.scenarios) ? record.scenarios : []).filter(isRecord).map((s): ComparedScenario => {
    const scores: Record<string, number | null> = {};
    const given = isRecord(s.metrics) ? s.metrics : {};
    for (const metric of metrics) scores[metric] = numberOrNull(given[metric]);
    const days: Record<string, number> = {};
    for (const [metric, count] of Object.entries(isRecord(s.metric_counts) ? s.metric_counts : {})) {
      const n = numberOrNull(count);
      if (n !== null) days[metric] = n;
    }
    return {
      id: text(s.id),
      name: text(s.name),
      type: text(s.type),
      lastRunStatus: textOrNull(s.last_run_status),
      lastError: textOrNull(s.last_error),
      metrics: scores,
      metricDays: days,
      stepMinutes: numberOrNull(s.step_minutes),
      fitApplicable: s.fit_applicable !== false,
      fitNote: textOrNull(s.fit_note),
      flowSummary: isRecord(s.flow_summary) ? s.flow_summary : null,
      waterUse: isRecord(s.water_use) ? s.water_use : null,
      period: periodOf(s.period),
      hydrograph: hydrographOf(s.hydrograph),
      warnings: texts(s.warnings),
      modelFiles: modelFilesOf(s.model_files),
    };
  });
  const best: Comparison['best'] = {};
  if (isRecord(record.best_performers)) {
    for (const [metric, entry] of Object.entries(record.best_performers)) {
      if (isRecord(entry) && typeof entry.scenario === 'string' && typeof entry.value === 'number') best[metric] = { scenario: entry.scenario, value: entry.value };
    }
  }
  const baseline = isRecord(record.baseline)
    ? {
        name: text(record.baseline.name) || 'Baseline',
        flowSummary: isRecord(record.baseline.flow_summary) ? record.baseline.flow_summary : null,
        period: periodOf(record.baseline.period),
        hydrograph: hydrographOf(record.baseline.hydrograph),
      }
    : null;
  const directions: Comparison['directions'] = {};
  if (isRecord(record.metric_directions)) {
    for (const [metric, direction] of Object.entries(record.metric_directions)) {
      const label = directionText(direction);
      if (label) directions[metric] = label;
    }
  }
  const otherFilesNote = textOrNull(record.other_files_note);
  // The note stands apart, with its button; the list keeps the other warnings.
  const warnings = texts(record.warnings).filter((w) => w !== otherFilesNote);
  return { gauge: readGauge(record.gauge), gauges: readGauges(record.gauges), baseline, scenarios, metrics: [...new Set(metrics)], directions, best, warnings, otherFilesNote };
}

/**
 * Whether this scenario is the metric's best performer. The answer names the winner by its
 * name and value; a scenario counts when both agree, so that of two scenarios of one name
 * only the winning score is marked. A score with nothing to beat is not marked.
 */
export function isBestPerformer(comparison: Comparison, metric: string, scenario: ComparedScenario): boolean {
  const best = comparison.best[metric];
  if (!best || !scenario.fitApplicable) return false;
  const scored = comparison.scenarios.filter((s) => s.fitApplicable && s.metrics[metric] !== null && s.metrics[metric] !== undefined).length;
  return scored >= 2 && best.scenario === scenario.name && scenario.metrics[metric] === best.value;
}

// ---------------------------------------------------------------------------------------
// Flow summaries

/** The flow indicators shown, in this order, with their labels and units. */
/** `relative`: a change from the baseline is shown in percent (not for counts and calendar days). */
export const FLOW_INDICATORS: readonly { key: string; label: string; unit: string; relative?: false }[] = [
  { key: 'mean', label: 'Mean flow', unit: 'm³/s' },
  { key: 'peak', label: 'Peak flow', unit: 'm³/s' },
  { key: 'high_flow_q5', label: 'High flow (Q5)', unit: 'm³/s' },
  { key: 'low_flow_q95', label: 'Low flow (Q95)', unit: 'm³/s' },
  { key: 'mean_annual_max', label: 'Mean annual maximum', unit: 'm³/s' },
  { key: 'mean_annual_low7', label: 'Mean annual 7-day low', unit: 'm³/s' },
  { key: 'half_volume_day', label: 'Half-volume day', unit: 'day of year', relative: false },
  { key: 'complete_years', label: 'Complete years', unit: 'years', relative: false },
];

export const indicatorLabel = (key: string) => FLOW_INDICATORS.find((i) => i.key === key)?.label ?? statusLabel(key);

/** The indicator's unit ("m³/s"), or nothing for one that is not known. */
export const indicatorUnit = (key: string) => FLOW_INDICATORS.find((i) => i.key === key)?.unit ?? '';

/** The indicator's label with its unit in parentheses: "Mean flow (m³/s)". */
export const indicatorWithUnit = (key: string) => (indicatorUnit(key) ? `${indicatorLabel(key)} (${indicatorUnit(key)})` : indicatorLabel(key));

/** Indicators that can colour a stress surface: a flow, not a count of years every run shares. */
const SURFACE_INDICATORS = FLOW_INDICATORS.filter((i) => i.key !== 'complete_years');

/** A flow indicator's number, or null. */
export const indicatorValue = (summary: Record<string, unknown> | null | undefined, key: string) => numberOrNull(summary?.[key]);

/** The change from the baseline in percent, or null when either side is missing or the baseline is 0. */
export function changeFromBaseline(value: number | null, baseline: number | null): number | null {
  if (value === null || baseline === null || baseline === 0) return null;
  return ((value - baseline) / Math.abs(baseline)) * 100;
}

/** Four significant figures, a dash for nothing. */
export function formatValue(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  if (value !== 0 && (Math.abs(value) >= 1e6 || Math.abs(value) < 1e-3)) return value.toExponential(3);
  return Number(value.toPrecision(4)).toLocaleString('en', { maximumFractionDigits: 4 });
}

export const formatChange = (change: number | null) => (change === null ? '' : `${change > 0 ? '+' : change < 0 ? '−' : '±'}${Math.abs(change).toFixed(1)}%`);

// ---------------------------------------------------------------------------------------
// Stress tests

export interface StressHeader {
  group: string;
  name: string;
  createdAt: string | null;
  lastRunAt: string | null;
  runCount: number;
  completeCount: number;
  failedCount: number;
}

export function readStressHeaders(answer: StressTestEntry[]): StressHeader[] {
  return answer.map((h) => ({
    group: h.group,
    name: h.name || h.group,
    createdAt: h.created_at || null,
    lastRunAt: h.last_run_at,
    runCount: h.run_count,
    completeCount: h.complete_count,
    failedCount: h.failed_count,
  }));
}

export interface StressCell {
  temperature: number;
  factor: number;
  /** The chosen indicator, or null when the cell has no flow summary yet. */
  value: number | null;
  name: string;
  status: string;
  error: string | null;
  baseline: boolean;
  scenarioId: string | null;
  /** Whether its run was made on the files the baseline ran on; null when that is not known. */
  modelFiles: 'same' | 'other' | null;
}

export interface StressGrid {
  /** Ascending temperature changes, °C: the grid's columns. */
  temperatures: number[];
  /** Ascending precipitation factors: the grid's rows. */
  factors: number[];
  cells: StressCell[];
  /** The range of the values shown, or null when no cell has one. */
  range: { min: number; max: number } | null;
}

/** Equal to within the tolerance the server decides the no-change cell with. */
const same = (a: number, b: number) => Math.abs(a - b) < 1e-9;

function addToAxis(axis: number[], value: number) {
  if (!axis.some((v) => same(v, value))) axis.push(value);
}

/**
 * The grid of a stress test's detail: the axes as the stress test declares them, widened by
 * any cell that lies off them, and one cell per row with a number on both axes.
 */
export function buildStressGrid(detail: unknown, indicator: string): StressGrid {
  const record = isRecord(detail) ? detail : {};
  const temperatures: number[] = [];
  const factors: number[] = [];
  for (const v of Array.isArray(record.temperature_deltas) ? record.temperature_deltas : []) if (numberOrNull(v) !== null) addToAxis(temperatures, v as number);
  for (const v of Array.isArray(record.precipitation_factors) ? record.precipitation_factors : []) if (numberOrNull(v) !== null) addToAxis(factors, v as number);
  const cells: StressCell[] = [];
  for (const row of (Array.isArray(record.cells) ? record.cells : []).filter(isRecord)) {
    const temperature = numberOrNull(row.temperature_delta);
    const factor = numberOrNull(row.precipitation_factor);
    if (temperature === null || factor === null) continue;
    addToAxis(temperatures, temperature);
    addToAxis(factors, factor);
    cells.push({
      temperature: temperatures.find((v) => same(v, temperature))!,
      factor: factors.find((v) => same(v, factor))!,
      value: indicatorValue(isRecord(row.flow_summary) ? row.flow_summary : null, indicator),
      name: text(row.name),
      status: text(row.status),
      error: textOrNull(row.error),
      baseline: row.baseline === true,
      scenarioId: textOrNull(row.scenario_id),
      modelFiles: modelFilesOf(row.model_files),
    });
  }
  temperatures.sort((a, b) => a - b);
  factors.sort((a, b) => a - b);
  const values = cells.map((c) => c.value).filter((v): v is number => v !== null);
  const range = values.length > 0 ? { min: Math.min(...values), max: Math.max(...values) } : null;
  return { temperatures, factors, cells, range };
}

/** The cell at a grid position; the baseline row wins over a member in the same place. */
export function cellAt(grid: StressGrid, temperature: number, factor: number): StressCell | undefined {
  const here = grid.cells.filter((c) => c.temperature === temperature && c.factor === factor);
  return here.find((c) => c.baseline) ?? here[0];
}

/** The indicators that at least one cell of the detail has a number for, in the shown order. */
export function stressIndicators(detail: unknown): string[] {
  const rows = isRecord(detail) && Array.isArray(detail.cells) ? detail.cells.filter(isRecord) : [];
  return SURFACE_INDICATORS.map((i) => i.key).filter((key) => rows.some((r) => isRecord(r.flow_summary) && numberOrNull(r.flow_summary[key]) !== null));
}

export const temperatureText = (t: number) => (same(t, 0) ? '0 °C' : `${t > 0 ? '+' : '−'}${Number(Math.abs(t).toFixed(2))} °C`);
export const factorText = (f: number) => (same(f, 1) ? '0%' : `${f > 1 ? '+' : '−'}${Number((Math.abs(f - 1) * 100).toFixed(1))}%`);

// ---------------------------------------------------------------------------------------
// Ensemble spread

/** The interval levels asked for: the middle half and nine tenths of the members. */
export const SPREAD_LEVELS = [0.5, 0.9];

export interface SpreadBand {
  level: number;
  /** Runs of steps where both bounds are known: [date, lower, upper]. */
  runs: [string, number, number][][];
}

export interface Spread {
  gauge: Gauge | null;
  gauges: Gauge[];
  /** Set when the members cover different periods: the spread is over the dates they share. */
  periodNote: string | null;
  /** The sentence naming the members run on other model files than the baseline's. */
  otherFilesNote: string | null;
  /** The scenarios of those members, to run again. */
  otherFilesScenarioIds: string[];
  /** The days the spread is over, and each member's own. */
  period: RunPeriod | null;
  memberPeriods: { name: string; period: RunPeriod | null }[];
  members: number;
  timestamps: string[];
  median: (number | null)[];
  mean: (number | null)[];
  bands: SpreadBand[];
}

/** The spread answer; bands widest first, so that narrower ones are drawn over them. */
export function readSpread(answer: unknown): Spread {
  const record = isRecord(answer) ? answer : {};
  const timestamps = texts(record.timestamps);
  const column = (value: unknown) => timestamps.map((_, i) => (Array.isArray(value) ? numberOrNull(value[i]) : null));
  const bands: SpreadBand[] = [];
  if (isRecord(record.intervals)) {
    for (const [key, interval] of Object.entries(record.intervals)) {
      const level = Number(key);
      if (!Number.isFinite(level) || !isRecord(interval)) continue;
      const lower = column(interval.lower);
      const upper = column(interval.upper);
      const runs: [string, number, number][][] = [];
      let run: [string, number, number][] = [];
      timestamps.forEach((date, i) => {
        const lo = lower[i];
        const hi = upper[i];
        if (lo === null || lo === undefined || hi === null || hi === undefined) {
          if (run.length > 0) runs.push(run);
          run = [];
        } else {
          run.push([date, lo, hi]);
        }
      });
      if (run.length > 0) runs.push(run);
      bands.push({ level, runs });
    }
  }
  bands.sort((a, b) => b.level - a.level);
  return {
    gauge: readGauge(record.gauge),
    gauges: readGauges(record.gauges),
    periodNote: textOrNull(record.period_note),
    otherFilesNote: textOrNull(record.other_files_note),
    otherFilesScenarioIds: texts(record.other_files_scenario_ids),
    period: periodOf(record.period),
    memberPeriods: (Array.isArray(record.member_periods) ? record.member_periods : []).filter(isRecord).map((m) => ({ name: text(m.name), period: periodOf(m.period) })),
    members: numberOrNull(record.n_ensemble) ?? 0,
    timestamps, median: column(record.median), mean: column(record.mean), bands };
}

/** Why the spread is over fewer steps than its members ran, each period in the user's date format. */
export function spreadPeriodNote(spread: Pick<Spread, 'period' | 'memberPeriods' | 'timestamps'>, formats: DateFormats = DEFAULT_FORMATS): string {
  const each = spread.memberPeriods.map((m) => `${m.name}: ${m.period ? periodText(m.period, formats) : 'no dates'}`).join('; ');
  const shared = spread.period ? periodText(spread.period, formats) : 'no dates';
  return `The runs cover different periods (${each}): the spread is over the ${spread.timestamps.length} steps they all share, ${shared}.`;
}

export const levelText = (level: number) => `${Number((level * 100).toFixed(1))}% interval`;

/** At most `limit` evenly spread indices of n points, always the first and the last. */
/**
 * What the "Shift them too" switch does to PET under the model's evaporation method, said
 * before saving and again beside the stress surface: PET_FROMMONTHLY follows the gap between
 * each day's temperature and its month's normal, so shifted normals keep PET as it was.
 */
export function petSwitchNote(method: string | null, shiftNormals: boolean): string | null {
  if (!method) return null;
  if (method === 'PET_FROMMONTHLY') {
    const start = 'This model takes PET from monthly normals (PET_FROMMONTHLY): it follows the gap between each day’s temperature and its month’s normal.';
    return shiftNormals
      ? `${start} With the normals shifted too, warming leaves that gap and so PET about as they were; only the evaporation factor changes PET.`
      : `${start} With the normals left as they are, warming widens that gap: PET rises with the temperature.`;
  }
  if (method === 'PET_DATA') return 'This model reads PET from its forcing data (PET_DATA): warming leaves PET as it is whichever way the switch is set; only the evaporation factor changes it.';
  return `PET by ${method}: the switch moves the monthly temperature normals with the forcing; PET follows it only where ${method} reads those normals.`;
}

export interface RunPeriod {
  start: string;
  end: string;
}

const DEFAULT_FORMATS = readDateFormats(undefined);

/** "first day to last day" in the user's date format. */
export const periodText = (period: RunPeriod, formats: DateFormats = DEFAULT_FORMATS) => formatPeriod(period, formats);

/** A run's name with its period, as the tables and the chart legend show it. */
export const nameWithPeriod = (name: string, period: RunPeriod | null, formats: DateFormats = DEFAULT_FORMATS) =>
  period ? `${name} (${periodText(period, formats)})` : name;

export const samePeriod = (a: RunPeriod | null, b: RunPeriod | null) => a !== null && b !== null && a.start === b.start && a.end === b.end;

/**
 * The period the compared numbers are read against: the baseline run's, else the period most
 * of the compared runs share (the first of equals).
 */
export function referencePeriod(comparison: Pick<Comparison, 'baseline' | 'scenarios'>): RunPeriod | null {
  if (comparison.baseline?.period) return comparison.baseline.period;
  const periods = comparison.scenarios.map((s) => s.period).filter((p): p is RunPeriod => p !== null);
  let best: RunPeriod | null = null;
  let bestCount = 0;
  for (const p of periods) {
    const count = periods.filter((q) => samePeriod(p, q)).length;
    if (count > bestCount) [best, bestCount] = [p, count];
  }
  return best;
}

/** A run whose period is known and is not the reference one: its differences partly come from the period. */
export const ofOtherPeriod = (period: RunPeriod | null, reference: RunPeriod | null) => period !== null && reference !== null && !samePeriod(period, reference);

/** Shown in a cell of a run that has no drawn point on that row's date, though its period covers it. */
export const BETWEEN_POINTS = '·';

/**
 * The hydrograph table on the union of the runs' dates (each run thinned on its own dates):
 * at most `limit` rows evenly spread, the observed flow of whichever run has it on that date,
 * each run's value where it has a point there, "·" between its points, and nothing outside
 * its period.
 */
export function hydrographTable(scenarios: ComparedScenario[], limit: number, formats: DateFormats = DEFAULT_FORMATS) {
  const drawn = scenarios.filter((s) => s.hydrograph && s.hydrograph.dates.length > 0);
  if (drawn.length === 0) return null;
  const observed = new Map<string, number>();
  const byDate = drawn.map((s) => {
    const h = s.hydrograph!;
    h.dates.forEach((d, k) => {
      const o = h.observed[k];
      if (o !== null && o !== undefined && !observed.has(d)) observed.set(d, o);
    });
    return { values: new Map(h.dates.map((d, k) => [d, h.simulated[k] ?? null])), first: h.dates[0]!, last: h.dates[h.dates.length - 1]! };
  });
  const dates = [...new Set(drawn.flatMap((s) => s.hydrograph!.dates))].sort();
  let between = false;
  const rows = evenIndices(dates.length, limit).map((k) => {
    const date = dates[k]!;
    const cells = byDate.map((run) => {
      if (run.values.has(date)) return formatValue(run.values.get(date));
      if (date < run.first || date > run.last) return '';
      between = true;
      return BETWEEN_POINTS;
    });
    return [formatStampDate(date, formats), formatValue(observed.get(date)), ...cells];
  });
  return { names: drawn.map((s) => nameWithPeriod(s.name, s.period, formats)), rows, points: dates.length, between };
}

/** The observed flow of every compared run on the union of their dates, each date once. */
export function observedOnUnion(scenarios: ComparedScenario[]): [string, number | null][] {
  const observed = new Map<string, number | null>();
  for (const s of scenarios) {
    const h = s.hydrograph;
    if (!h) continue;
    h.dates.forEach((d, k) => {
      const o = h.observed[k] ?? null;
      if (!observed.has(d) || (observed.get(d) === null && o !== null)) observed.set(d, o);
    });
  }
  return [...observed.entries()].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

export function evenIndices(n: number, limit: number): number[] {
  if (n <= limit) return Array.from({ length: n }, (_, i) => i);
  const step = (n - 1) / (limit - 1);
  return Array.from({ length: limit }, (_, i) => Math.round(i * step));
}
