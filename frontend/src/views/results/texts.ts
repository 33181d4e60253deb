// The sentences and figures the results page writes: the latest-run banner, the chart
// card's pair summary, the water-balance summary, metric look-up and file sizes.
import type { FitMetric, MetricsAnswer, PairMetrics, WaterBalanceAnswer } from '../../api/results';
import { axisNumber } from '../../components/charts/chartFormat';
import type { RunRecord } from './queries';
import { type DateFormats } from '../../components/charts/chartFormat';
import { localDateTime } from '../../lib/relativeTime';
import { recordCount } from '../../lib/text';

export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** "3 minutes", "2 hours", "5 days": how long ago a time was, for the banner. */
export function elapsedWords(time: string, now = Date.now()): string {
  const then = Date.parse(time);
  if (Number.isNaN(then)) return 'some time';
  const minutes = Math.max(0, Math.round((now - then) / 60_000));
  const words = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`;
  if (minutes < 1) return 'less than a minute';
  if (minutes < 60) return words(minutes, 'minute');
  const hours = Math.round(minutes / 60);
  if (hours < 24) return words(hours, 'hour');
  return words(Math.round(hours / 24), 'day');
}

export type LatestOutcome = 'failed' | 'cancelled';

export function latestFailure(runs: readonly RunRecord[]): LatestOutcome | undefined {
  const status = runs[0]?.status;
  return status === 'failed' || status === 'cancelled' ? status : undefined;
}

/** The banner above the results when the latest run failed or was cancelled. */
export function latestRunBanner(runs: readonly RunRecord[], hasResults: boolean, now = Date.now()): string | undefined {
  const outcome = latestFailure(runs);
  if (!outcome) return undefined;
  const head = outcome === 'cancelled' ? 'The latest run was cancelled' : 'The latest run failed';
  if (!hasResults) return `${head}. Open Run for the first Raven ERROR.`;
  const completed = runs.find((r) => r.status === 'completed');
  const time = completed?.completed_at ?? completed?.started_at;
  if (completed && time) return `${head}, so these results are from the last successful run (${elapsedWords(time, now)} ago).`;
  return `${head}, so these results are from an earlier run.`;
}

/** A metric's name as the columns match it: upper-cased, "R²" as R2, blanks and hyphens as underscores. */
const metricKey = (name: unknown) =>
  String(name ?? '')
    .toUpperCase()
    .replace(/R²/g, 'R2')
    .replace(/[\s-]+/g, '_');

/** The metric whose key equals the column's key, else the first that contains it. */
export function metricValue(metrics: readonly FitMetric[] | undefined, key: string): number | undefined {
  const list = (metrics ?? []).filter((m) => isFiniteNumber(m.value));
  const found = list.find((m) => metricKey(m.name) === key) ?? list.find((m) => metricKey(m.name).includes(key));
  return found?.value ?? undefined;
}

/** Whether the shown value of a score is Raven's own, as printed in its Diagnostics.csv. */
/** The records a score of a subset of the pairs was computed on (LOG_NSE: both flows above 0); undefined for a score of every pair. */
export function metricDays(metrics: readonly FitMetric[] | undefined, key: string): number | undefined {
  const list = (metrics ?? []).filter((m) => isFiniteNumber(m.value));
  const found = list.find((m) => metricKey(m.name) === key) ?? list.find((m) => metricKey(m.name).includes(key));
  return typeof found?.count === 'number' ? found.count : undefined;
}

/** What a score of a subset of the pairs says beside it, "(7,139 d)" or "(45,072 hourly steps)" by the run's step, and in full; null for a score of every pair. */
export function scoreDays(metrics: readonly FitMetric[] | undefined, key: string, paired: number, stepMinutes?: number | null): { note: string; title: string } | null {
  const days = metricDays(metrics, key);
  if (days === undefined) return null;
  return {
    note: `(${recordCount(days, stepMinutes, { short: true })})`,
    title: `Computed on the ${recordCount(days, stepMinutes)} both flows are above zero, of the ${paired.toLocaleString('en-US')} paired.`,
  };
}

export function fromRaven(metrics: readonly FitMetric[] | undefined, key: string): boolean {
  const list = (metrics ?? []).filter((m) => isFiniteNumber(m.value));
  const found = list.find((m) => metricKey(m.name) === key) ?? list.find((m) => metricKey(m.name).includes(key));
  return found?.source === 'raven';
}

export const formatScore = (value: number | undefined, digits = 3) => (isFiniteNumber(value) ? value.toFixed(digits) : '—');
export const formatPercent = (value: number | undefined) => (isFiniteNumber(value) ? `${value.toFixed(1)}%` : '—');

export function subbasinName(pair: Pick<PairMetrics, 'subbasin_id' | 'subbasin_name'> & { simulated_column?: string | null }): string {
  if (pair.subbasin_name) return pair.subbasin_name;
  const id = String(pair.subbasin_id ?? '');
  // Raven heads a named subbasin's column with its name ("Rainy [m3/s]"): the legend's name.
  const column = (pair.simulated_column ?? '').replace(/\s*\[[^\]]*\]\s*$/, '').trim();
  if (column !== '' && column !== `Sub${id}` && column !== id) return column;
  return /^\d+$/.test(id) ? `Subbasin ${id}` : id;
}

/** The observation file that tells a pair from another of the same observed column name
 * (two files of one gauge give Raven's output two columns of one header); none otherwise. */
export function observedFileApart(pair: Pick<PairMetrics, 'pair_id' | 'observed_label' | 'observed_file'>, pairs: readonly Pick<PairMetrics, 'pair_id' | 'observed_label'>[]): string | undefined {
  const shared = pairs.some((p) => p.pair_id !== pair.pair_id && p.observed_label === pair.observed_label);
  return shared && pair.observed_file ? pair.observed_file : undefined;
}

/** "Subbasin 1: NSE 0.608 · KGE 0.590 · PBIAS -37.5% · 2 more in Fit", of the pair shown, else the first. */
export function pairSummary(metrics: MetricsAnswer | undefined, shown?: PairMetrics): string | undefined {
  const pairs = metrics?.pair_metrics ?? [];
  const first = shown ?? pairs[0];
  if (!first) return undefined;
  const scores = [
    ['NSE', metricValue(first.metrics, 'NSE'), formatScore],
    ['KGE', metricValue(first.metrics, 'KGE'), formatScore],
    ['PBIAS', metricValue(first.metrics, 'PBIAS'), formatPercent],
  ] as const;
  const written = scores.filter(([, v]) => isFiniteNumber(v)).map(([name, v, format]) => `${name} ${format(v)}`);
  const more = pairs.length > 1 ? ` · ${pairs.length - 1} more in Fit` : '';
  return `${subbasinName(first)}: ${written.join(' · ')}${more}`;
}

const CLOSURE_ROWS = [
  { key: 'cum_inputs_final', label: 'Cum. in' },
  { key: 'cum_outflow_final', label: 'Cum. out' },
  { key: 'cum_losses_final', label: 'ET' },
  { key: 'storage_delta', label: 'Δstorage' },
  { key: 'glacier_ice_delta', label: 'Δglacier ice' },
] as const;

/** The balance's one error, as the reports give it: "MB error -0.54 mm (-0.093 % of inputs)", "… above 0.1 %" (the tolerance) when it does not close. */
// Raven reckons its error on the storage of its Total column, which the terms beside it need
// not add up to: the line says whose error it is.
const RAVEN_MB_ERROR = "Raven's MB error (on its Total storage)";

function balanceError(answer: WaterBalanceAnswer | undefined): string | undefined {
  const error = answer?.error;
  if (!error || !isFiniteNumber(error.mm)) return undefined;
  const label = error.source === 'raven' ? RAVEN_MB_ERROR : 'Balance error';
  const share = isFiniteNumber(error.percent) ? ` (${Number(error.percent.toPrecision(2))} % of inputs${error.closes ? '' : `, above ${error.tolerance_percent} %`})` : '';
  return `${label} ${axisNumber(error.mm)} mm${share}`;
}

// Raven writes a glacier ice column, all zeros, for a model without a glacier too.
const hasGlacierIce = (closure: Record<string, number | null>) =>
  ['glacier_ice_initial', 'glacier_ice_final', 'glacier_ice_delta'].some((key) => isFiniteNumber(closure[key]) && closure[key] !== 0);

/** The closure table's rows: glacier ice only where the model has ice. */
export const closureRows = (closure: Record<string, number | null>) => CLOSURE_ROWS.filter((row) => row.key !== 'glacier_ice_delta' || hasGlacierIce(closure));

/** "MB error 0 mm · Δstorage 152 mm · Cum. in 3.7e4 mm …" for the closure terms that are numbers (watershed storage is in mm). */
export function waterBalanceSummary(answer: WaterBalanceAnswer | undefined): string {
  const closure = answer?.closure ?? {};
  const parts: string[] = [];
  const add = (key: string, text: (v: string) => string) => {
    const v = closure[key];
    if (isFiniteNumber(v)) parts.push(text(axisNumber(v)));
  };
  const error = balanceError(answer);
  if (error) parts.push(error);
  else add('mb_error_final', (v) => `${RAVEN_MB_ERROR} ${v} mm`);
  add('storage_delta', (v) => `Δstorage ${v} mm`);
  // Glacier ice is not among the stores: its change is a term of its own, where there is ice.
  if (hasGlacierIce(closure)) add('glacier_ice_delta', (v) => `Δglacier ice ${v} mm`);
  add('cum_inputs_final', (v) => `Cum. in ${v} mm`);
  add('cum_outflow_final', (v) => `Cum. out ${v} mm`);
  add('cum_losses_final', (v) => `ET ${v} mm`);
  return parts.join(' · ');
}

/** "12.3 KB" with one decimal, else "Size unknown". */
export const fileSizeKb = (size: unknown) => (isFiniteNumber(size) && size >= 0 ? `${(size / 1024).toFixed(1)} KB` : 'Size unknown');

/** "512 B" below a kilobyte, else "12.3 KB". */
export const previewSize = (size: number) => (size < 1024 ? `${size} B` : `${(size / 1024).toFixed(1)} KB`);

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** A completion time in the fit history, in the user's date and time formats. */
export function shortDateTime(time: string | null | undefined, formats?: DateFormats): string {
  return localDateTime(time, formats) || '—';
}

/** A simulated option as the menu shows it: without a trailing " [m3/s]". */
export const optionLabel = (column: string) => column.replace(/\s*\[m3\/s\]\s*$/i, '');
