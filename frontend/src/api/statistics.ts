import { http } from './client';

// Type aliases rather than interfaces: the panels read and export the answers as open records.

/** Named figures of a series (count, mean, median, std, quantiles, skew, …); null where too few values. */
export type DescriptiveAnswer = Record<string, number | null>;

/** A year of the record left out for too few days. */
export type SkippedYear = { year: string; coverage: number; days: number };

export type PeaksRequest = {
  dates: readonly string[];
  values: readonly (number | null)[];
  method: string;
  threshold?: number | null;
  water_year: boolean;
  min_separation_days?: number;
  min_completeness?: number;
};

export type PeaksAnswer = {
  method: string;
  count: number;
  peaks: number[];
  years: string[];
  peak_dates: string[];
  threshold: number | null;
  min_completeness?: number;
  n_skipped_years?: number;
  skipped_years?: SkippedYear[];
  n_events?: number;
  exceedances?: number;
  declustering?: unknown;
};

export type FrequencyRequest = PeaksRequest & { project_id?: string; return_periods: number[]; distribution: string };

/** The level of one return period, with its 90 % bounds where the fit gives them. */
export type ReturnLevel = {
  value: number | null;
  return_level: number | null;
  empirical: number | null;
  ci_lower_90: number | null;
  ci_upper_90: number | null;
  exceedance_prob: number | null;
  extrapolated: boolean;
  method: string;
};

export type DistributionFit = {
  id: string;
  label: string;
  parameters: Record<string, number | null>;
  aic: number | null;
  ks_distance: number | null;
  selected: boolean;
  best: boolean;
};

export type FrequencyAnswer = Omit<PeaksAnswer, 'count' | 'peaks' | 'threshold'> & {
  distribution: string;
  distribution_label: string;
  auto_selected: boolean;
  note: string;
  extremes: number[];
  statistics: DescriptiveAnswer;
  /** By period in years ("2", "10", …). */
  return_periods: Record<string, ReturnLevel>;
  /** The periods asked for that the record is too short for. */
  beyond_record: number[];
  fits: DistributionFit[];
  curve: { period: number | null; value: number | null; lower: number | null; upper: number | null }[];
  observed_points: { period: number | null; value: number | null }[];
  record_years: number | null;
  fitted_distribution?: { name: string; parameters: Record<string, number | null>; goodness_of_fit: Record<string, number | null> };
};

export type TrendRequest = { data: readonly (number | null)[]; dates: readonly string[]; tests: readonly string[]; alpha: number; aggregation: string };

/** One test's figures: its statistic, p-value and verdict; the slope and change point where it has them. */
export type TrendTest = {
  significant?: boolean;
  statistic: number | null;
  z?: number | null;
  p_value?: number | null;
  trend: string;
  slope?: number | null;
  intercept?: number | null;
  slope_unit?: string;
  change_point_index?: number | null;
  change_point_label?: string | null;
};

export type TrendAnswer = {
  mann_kendall?: TrendTest;
  sens_slope?: TrendTest;
  pettitt?: TrendTest;
  seasonal_mk?: TrendTest;
  /** The series the tests ran on, after the aggregation. */
  series: {
    aggregation: string;
    step: string;
    labels: string[];
    positions: number[];
    values: (number | null)[];
    count: number;
    lag1_autocorrelation: number | null;
  };
  note: string | null;
};

export type PairRequest = { observed: readonly number[]; simulated: readonly number[]; timestamps?: readonly string[] };

export type PerformanceAnswer = { aligned_count: number; metrics: Record<string, number | null> };

export type BootstrapRequest = { data: readonly (number | null)[]; method: string; statistic: string; n_bootstrap?: number; confidence_level?: number; block_length?: number };
export type ModelBootstrapRequest = PairRequest & { metric: string; method?: string; n_bootstrap?: number; confidence_level?: number; block_length?: number };

export type BootstrapAnswer = {
  point_estimate: number | null;
  ci_lower: number | null;
  ci_upper: number | null;
  confidence_level: number;
  bootstrap_mean: number | null;
  bootstrap_std: number | null;
  /** Only when asked for. */
  bootstrap_samples: number[] | null;
  statistic: string;
  method: string;
  block_length: number;
  /** How the values were drawn, in words. */
  resampling: string;
  metric?: string;
  aligned_count?: number;
};

export type PredictionRequest = PairRequest & { project_id?: string; [option: string]: unknown };

export type PredictionAnswer = {
  source: string;
  method: string;
  flow_classes?: number;
  flow_class_edges?: number[];
  flow_class_labels?: string[];
  mean: (number | null)[];
  median: (number | null)[];
  /** By level ("0.9"). */
  intervals: Record<string, { lower: (number | null)[]; upper: (number | null)[] }>;
  /** The share of observations inside each band, overall and by flow class. */
  coverage?: Record<string, { overall: number | null; by_flow_class?: (number | null)[] }>;
  note: string | null;
};

export type CalibrationSampleRequest = { project_id?: string | undefined; calibration_id: string; metric?: string; keep_fraction?: number; [option: string]: unknown };

export type GlueAnswer = {
  n_total: number;
  n_behavioral: number;
  behavioral_fraction: number | null;
  threshold: number | null;
  metric: string;
  source: string;
  approximate: boolean;
  note: string;
  parameter_names: string[];
  parameter_ranges: { name: string; min: number | null; max: number | null; mean: number | null; best: number | null }[];
  likelihood_range: { min: number | null; max: number | null; mean: number | null };
};

export type ParameterUncertaintyAnswer = {
  parameter_names: string[];
  parameters: Record<string, { mean: number | null; std: number | null; min: number | null; max: number | null; p05: number | null; p95: number | null }>;
  correlation_matrix: (number | null)[][];
  n_samples: number;
  source: string;
  label: string;
  note: string;
};

const post =
  <Body, Answer>(path: string) =>
  (body: Body) =>
    http.post<Answer>(`/api/statistics/${path}`, body);

export const statisticsApi = {
  frequencyAnalysis: post<FrequencyRequest, FrequencyAnswer>('frequency-analysis'),
  extractPeaks: post<PeaksRequest, PeaksAnswer>('extract-peaks'),
  trendAnalysis: post<TrendRequest, TrendAnswer>('trend-analysis'),
  uncertaintyBootstrap: post<BootstrapRequest, BootstrapAnswer>('uncertainty/bootstrap'),
  uncertaintyModelBootstrap: post<ModelBootstrapRequest, BootstrapAnswer>('uncertainty/model-bootstrap'),
  uncertaintyGlue: post<CalibrationSampleRequest, GlueAnswer>('uncertainty/glue'),
  glueFromCalibration: post<CalibrationSampleRequest, GlueAnswer>('uncertainty/glue-from-calibration'),
  parameterUncertainty: post<CalibrationSampleRequest, ParameterUncertaintyAnswer>('uncertainty/parameter-uncertainty'),
  ensemblePredictionIntervals: post<PredictionRequest, PredictionAnswer>('uncertainty/ensemble-prediction-intervals'),
  performanceSummary: post<PairRequest, PerformanceAnswer>('performance-summary'),
  descriptiveStats: post<{ data: readonly (number | null)[]; timestamps?: readonly string[] }, DescriptiveAnswer>('descriptive-stats'),
};
