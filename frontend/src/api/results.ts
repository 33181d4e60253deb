// The results routes: a run's hydrographs, fit metrics, analyses and output files, read
// from the project's output folder on every request.
import { http } from './client';
import { saveBlob } from './reporting';

/** One column of a hydrograph file, or an observed series of the model's inputs. */
export interface HydrographSeries {
  variable: string;
  unit: string;
  role: string;
  source: string;
  timestamps: string[];
  values: (number | null)[];
  file?: string;
  /** Set on the series of a very large output, sent thinned: each stretch's highest and lowest kept. */
  thinned?: boolean;
  /** The number of points such a series was thinned from. */
  full_count?: number;
}

export interface FitMetric {
  name: string;
  value: number | null;
  description?: string;
  source?: string;
  /** The days a score of a subset of the pairs was computed on (LOG_NSE: both flows above 0). */
  count?: number;
}

export interface PairMetrics {
  pair_id: string;
  label: string;
  subbasin_id?: string | null;
  subbasin_name?: string | null;
  observed_label: string | null;
  /** The model's observation file of the observed column, where the server knows it. */
  observed_file?: string | null;
  simulated_label: string | null;
  simulated_column: string | null;
  available: boolean;
  metrics: FitMetric[];
  pairing_source: string;
  aligned_count: number;
  nash_sutcliffe: number | null;
  rmse: number | null;
}

export interface UnpairedObservation {
  station_id: string;
  pair_id: string;
  label: string;
  reason: string;
}

export interface MetricsAnswer {
  metrics: FitMetric[];
  default_pair_id: string | null;
  pair_metrics: PairMetrics[];
  unpaired_observations: UnpairedObservation[];
  simulated_options: string[];
  pair_overrides: Record<string, string>;
  has_observed_data: boolean;
  nash_sutcliffe: number | null;
  rmse: number | null;
  pairs: number;
  message: string | null;
  /** The run's time step in minutes, which the scores' counts of records are of; null when not known. */
  step_minutes: number | null;
  /** Only when the scores come from Raven's diagnostics file. */
  source?: string;
  diagnostics_file?: string;
}

export interface EvaluationPeriod {
  name: string;
  start: string;
  end: string;
}

export interface EvaluationPeriodsAnswer {
  project_id: string;
  periods: EvaluationPeriod[];
}

export interface OutputFileEntry {
  filename: string;
  size: number;
  modified: string | null;
  path: string;
}

export interface OutputFileContent {
  filename: string;
  content: string;
  size: number;
  modified: string | null;
}

export interface FlowDurationAnswer {
  single_series: boolean;
  exceedance_prob: number[];
  flows: number[] | null;
  observed_flow: number[] | null;
  simulated_flow: number[] | null;
}

export interface ResidualsAnswer {
  available: boolean;
  residuals: number[];
  timestamps: string[];
  message?: string;
}

export interface MonthEntry {
  month: number;
  observed_mean: number | null;
  simulated_mean: number | null;
  pbias: number | null;
  n: number;
}

export interface MonthlyBiasAnswer {
  pair_id?: string | null;
  observed_label?: string | null;
  months: MonthEntry[];
  available_pairs: { pair_id: string | null; label: string | null }[];
  message?: string;
}

export interface WaterBalanceComponent {
  values: (number | null)[] | null;
  mean: number | null;
  min: number | null;
  max: number | null;
  final: number | null;
}

/** The balance's one error: Raven's own ("raven": its MB Error, else kept against its Total), else what the store columns leave ("stores"). */
export interface WaterBalanceError {
  mm: number | null;
  percent: number | null;
  closes: boolean;
  tolerance_percent: number;
  source: 'raven' | 'stores';
  uncounted_start: number | null;
  uncounted_end: number | null;
}

export interface WaterBalanceAnswer {
  timestamps: string[];
  components: Record<string, WaterBalanceComponent>;
  closure: Record<string, number | null> | null;
  error?: WaterBalanceError;
  message?: string;
}

export interface LogEntry {
  severity: string;
  message: string;
}

/** The summary of Raven's error log, and any other issue the integrity check reports. */
export interface IntegrityIssue {
  severity: string;
  source: string;
  message: string;
  file?: string;
  preview?: LogEntry[];
  entries?: LogEntry[];
  counts?: { error?: number; warning?: number; advisory?: number; debug?: number };
}

export interface IntegrityAnswer {
  project_id: string;
  output_dir_exists: boolean;
  output_dir: string;
  hydrographs_file: string | null;
  hydrograph_series_count: number;
  diagnostics_file: string | null;
  raven_errors_file: string | null;
  raven_errors_present: boolean;
  output_file_count: number;
  output_files: string[];
  issues: IntegrityIssue[];
  warnings: string[];
  ready: boolean;
}

export interface CatalogueSeries {
  id: string;
  /** The file the series was read from, as is `file`. */
  source: string;
  label: string;
  role: string;
  variable: string;
  file: string;
  timestamps: string[];
  values: (number | null)[];
  unit: string;
  /** As for HydrographSeries: a very large output's series is sent thinned. */
  thinned?: boolean;
  full_count?: number;
}

export interface CataloguePreset {
  id: string;
  available?: boolean;
  missing?: string[];
  panels?: { title?: string; unit?: string; series?: string[]; reference_lines?: { value: number; label?: string }[] }[];
}

export interface SeriesCatalogAnswer {
  project_id: string;
  series: CatalogueSeries[];
  pairs: { id: string; observed_id: string; simulated_id: string; label: string; aligned_count: number }[];
  groups: { hydrology: string[]; storage: string[]; forcing: string[]; other: string[] };
  presets: CataloguePreset[];
}

export interface ParameterChange {
  key?: string;
  name?: string;
  class_name?: string | null;
  from_value?: number | string | null;
  to_value?: number | string | null;
  /** The .rvp the main .rvp redirects to that the value is read from; absent for the main .rvp. */
  file?: string;
}

export interface RunHistoryEntry {
  execution_id: string;
  completed_at: string | null;
  kge: number | null;
  /** The subbasin id of the gauge the KGE scores; null for a run stored before it was kept. */
  gauge?: string | null;
  delta_kge: number | null;
  pair_kge?: { pair_id: string; subbasin_id?: string; subbasin_name?: string; kge: number | null }[];
  parameters?: { key?: string; name?: string; class_name?: string | null; value?: number | string | null; file?: string }[];
  changed?: ParameterChange[];
  /** "on the cluster, job 4182", on runs the cluster ran. */
  where_it_ran?: string;
  /** "This run's record could not be saved: …" while the run is kept in memory only. */
  record_error?: string;
}

export interface RunHistoryAnswer {
  runs: RunHistoryEntry[];
  /** "The run history could not be read: …" when the stored runs are not among those listed. */
  warning?: string;
}

export interface PairOverrideBody {
  pair_id: string;
  simulated_column: string | null;
}

const base = (id: string) => `/api/results/${encodeURIComponent(id)}`;

export const resultsApi = {
  getHydrographs: (id: string) => http.get<HydrographSeries[]>(`${base(id)}/hydrographs`),
  // The headline fit metrics of the last run, as the metrics answer lists them.
  getDiagnostics: (id: string) => http.get<FitMetric[]>(`${base(id)}/diagnostics`),
  getMetrics: (id: string, executionId?: string, period?: string) =>
    http.get<MetricsAnswer>(`${base(id)}/metrics`, { query: { execution_id: executionId, period } }),
  getEvaluationPeriods: (id: string) => http.get<EvaluationPeriodsAnswer>(`${base(id)}/evaluation-periods`),
  getRunHistory: (id: string, limit = 10) => http.get<RunHistoryAnswer>(`${base(id)}/run-history`, { query: { limit } }),
  updatePairOverride: (id: string, body: PairOverrideBody, period?: string) =>
    http.put<MetricsAnswer>(`${base(id)}/pair-overrides`, body, { query: { period } }),
  getWaterBalance: (id: string) => http.get<WaterBalanceAnswer>(`${base(id)}/water-balance`),
  getMonthlyBias: (id: string, pairId?: string) => http.get<MonthlyBiasAnswer>(`${base(id)}/monthly-bias`, { query: { pair_id: pairId } }),
  /** Of the pair the metrics name `pairId`; of the first observed and simulated series without one. */
  getFlowDurationCurve: (id: string, pairId?: string) => http.get<FlowDurationAnswer>(`${base(id)}/flow-duration`, { query: { pair_id: pairId } }),
  getResiduals: (id: string, pairId?: string) => http.get<ResidualsAnswer>(`${base(id)}/residuals`, { query: { pair_id: pairId } }),
  listOutputFiles: (id: string) => http.get<OutputFileEntry[]>(`${base(id)}/files`),
  getIntegrity: (id: string) => http.get<IntegrityAnswer>(`${base(id)}/integrity`),
  getSeriesCatalog: (id: string) => http.get<SeriesCatalogAnswer>(`${base(id)}/series-catalog`),
  getOutputFile: (id: string, filename: string) => http.get<OutputFileContent>(`${base(id)}/files/${encodeURIComponent(filename)}`),
  /**
   * Saves an output file under its own name. The route answers the file inside a JSON
   * object, so the text is taken out of it rather than saving the object itself.
   */
  async downloadOutputFile(id: string, filename: string): Promise<void> {
    const file = await resultsApi.getOutputFile(id, filename);
    if (file.content === '' && file.size > 0) {
      throw new Error(`${file.filename || filename} is not a text file, so it cannot be saved from here. Copy it from the project's output folder instead.`);
    }
    saveBlob(outputFileBlob(file), file.filename || filename);
  },
};

const TEXT_TYPES: Record<string, string> = { csv: 'text/csv', tsv: 'text/tab-separated-values' };

/** The file's own text as a blob, typed by its ending. */
export function outputFileBlob(file: Pick<OutputFileContent, 'filename' | 'content'>): Blob {
  const ending = file.filename.includes('.') ? file.filename.slice(file.filename.lastIndexOf('.') + 1).toLowerCase() : '';
  return new Blob([file.content], { type: `${TEXT_TYPES[ending] ?? 'text/plain'};charset=utf-8` });
}
