import { http } from './client';
import type { MessageAnswer, Scenario, ScenarioApplied, ScenarioBatch, ScenarioFileUpload, ScenarioListEntry, StressTestRemoved } from './types';

export interface BatchCreate {
  name: string;
  description?: string | null;
  scenario_ids: string[];
  /** 1 to 4; the server brings other values into that range. */
  max_concurrent?: number;
}

/** A gauge the scenario analyses can judge runs at. */
export interface GaugeEntry {
  subbasin_id: string;
  name: string;
}

/** A stress test as the list names it: its grid and how far its runs got. */
export interface StressTestEntry {
  /** The stress group id. */
  group: string;
  name: string;
  created_at: string;
  last_run_at: string | null;
  /** °C added, one per column of the grid. */
  temperature_deltas: number[];
  /** Precipitation multipliers, one per row. */
  precipitation_factors: number[];
  scenario_ids: string[];
  run_count: number;
  complete_count: number;
  failed_count: number;
}

/** One run of the grid, or the baseline (the project's own latest run). */
export interface StressCell {
  temperature_delta: number | null;
  precipitation_factor: number | null;
  scenario_id: string | null;
  name: string;
  status: string;
  error: string | null;
  /** The flow indicators of the run at the judged gauge; null before it finished. */
  flow_summary: Record<string, unknown> | null;
  baseline: boolean;
}

export interface StressTestDetail extends StressTestEntry {
  baseline: Record<string, unknown> | null;
  cells: StressCell[];
  /** The gauge the cells are judged at. */
  gauge: GaugeEntry | null;
  gauges: GaugeEntry[];
  /** The sentence naming the cells run on other model files than the baseline's. */
  other_files_note?: string | null;
}

/** One land-use class and the class it becomes under a trend, in `hrus` HRU rows. */
export interface ClassChange {
  from: string;
  to: string;
  hrus: number;
}

/** What the model offers the scenario builder. */
export interface ModelInputsAnswer {
  /** The model files a scenario can replace. */
  files: string[];
  /** `withdrawal_note`: why a withdrawal there can't have its delivery summarised, or null. */
  subbasins: { id: string; name: string; withdrawal_note: string | null }[];
  /** The days the simulation covers, its last day inclusive; null without a readable window. */
  simulation: { start: string; end: string; days: number } | null;
  forcing: { start: string; end: string } | null;
  temperature_normals: boolean;
  /** The primary .rvi's :Evaporation method in upper case, when it has one. */
  evaporation_method: string | null;
  /** By trend; null where the model has no class to move HRUs to. */
  land_use_changes: Record<string, ClassChange[] | null>;
}

/** A run's flow indicators at the judged gauge; null where a figure can't be had. */
export interface FlowSummary {
  mean: number;
  peak: number;
  high_flow_q5: number;
  low_flow_q95: number;
  mean_annual_max: number | null;
  mean_annual_low7: number | null;
  half_volume_day: number | null;
  complete_years: number;
  /** The mean flow of each calendar month, January first; null for a month without a value. */
  regime: (number | null)[];
}

/** The first and last day a run covers. */
export interface RunPeriod {
  start: string;
  end: string;
}

/** One withdrawal's (or all withdrawals') demand against delivery over a run. */
export interface WaterUseFigures {
  name: string;
  mean_demand: number | null;
  mean_delivered: number | null;
  percent_met: number | null;
  days_with_demand: number;
  shortfall_days: number;
}

export interface WaterUseSummary {
  demands: WaterUseFigures[];
  total: WaterUseFigures;
  /** The run's step length in words; null when it can't be told. */
  time_step: string | null;
}

export interface ComparedScenarioAnswer {
  id: string;
  name: string;
  type: string;
  parameters: Scenario['parameters'];
  last_run_status: string | null;
  last_error: string | null;
  /** Each asked metric's score; null where it can't be computed. */
  metrics: Record<string, number | null>;
  /** The days a score of a subset of the pairs was computed on (LOG_NSE: both flows above 0). */
  metric_counts?: Record<string, number>;
  /** The run's time step in minutes, which those counts are of; null when not known. */
  step_minutes: number | null;
  /** False for a scenario that changes the conditions: fit to the observations says nothing of it. */
  fit_applicable: boolean;
  fit_note: string | null;
  flow_summary: FlowSummary | null;
  water_use: WaterUseSummary | null;
  period: RunPeriod | null;
  /** Thinned with the peaks kept; asked for only with hydrographs. */
  hydrograph: { dates: string[]; simulated: (number | null)[]; observed: (number | null)[] } | null;
  warnings: string[];
}

export interface ComparisonAnswer {
  baseline: { name: string; flow_summary: FlowSummary | null; period: RunPeriod | null } | null;
  scenarios: ComparedScenarioAnswer[];
  metrics: string[];
  /** Which way is better for each metric, as the server ranks them. */
  metric_directions: Record<string, 'higher' | 'lower' | 'closest_to_zero'>;
  /** One row per scenario: its scores and its name under "scenario". */
  comparison_table: Record<string, number | string | null>[];
  best_performers: Record<string, { scenario: string; value: number }>;
  warnings: string[];
  gauge: GaugeEntry | null;
  gauges: GaugeEntry[];
}

export interface SpreadRequest {
  project_id: string;
  /** Empty: every scenario of the project with a finished run. */
  scenario_ids: string[];
  confidence_levels: number[];
  gauge?: string;
}

/** The finished runs of the scenarios as one ensemble, step by step. */
export interface SpreadAnswer {
  source: string;
  n_ensemble: number;
  scenario_ids: string[];
  timestamps: string[];
  median: (number | null)[];
  mean: (number | null)[];
  std: (number | null)[];
  /** By level ("0.5", "0.9"). */
  intervals: Record<string, { lower: (number | null)[]; upper: (number | null)[] }>;
  gauge: GaugeEntry | null;
  gauges: GaugeEntry[];
  member_periods: { scenario_id: string; name: string; period: RunPeriod | null }[];
  /** Set when the runs cover different periods. */
  period_note: string | null;
}

/** A scenario's changes by its type: multipliers, trends, withdrawals, … as the builder writes them. */
export type ScenarioParameters = Scenario['parameters'];

export interface ScenarioCreate {
  name: string;
  description?: string | null;
  scenario_type: string;
  parameters?: ScenarioParameters | null;
  base_project_id: string;
}

/** What a change sets; what it leaves out stays as it is. */
export interface ScenarioUpdate {
  name?: string;
  description?: string | null;
  parameters?: ScenarioParameters | null;
}

export interface ScenarioCombine {
  name: string;
  description?: string | null;
  scenario_ids: string[];
}

const scenario = (id: string) => `/api/scenarios/${id}`;

export const scenariosApi = {
  create: (body: ScenarioCreate) => http.post<Scenario>('/api/scenarios/create', body),
  list: (projectId?: string, scenarioType?: string) =>
    http.get<ScenarioListEntry[]>('/api/scenarios/list', { query: { project_id: projectId, scenario_type: scenarioType } }),
  get: (id: string) => http.get<Scenario>(scenario(id)),
  update: (id: string, body: ScenarioUpdate) => http.put<Scenario>(scenario(id), body),
  delete: (id: string) => http.delete<MessageAnswer>(scenario(id)),
  modelInputs: (projectId: string) => http.get<ModelInputsAnswer>('/api/scenarios/model-inputs', { query: { project_id: projectId } }),
  uploadFile(id: string, target: string, file: Blob) {
    const form = new FormData();
    form.append('target', target);
    form.append('file', file);
    return http.post<ScenarioFileUpload>(`${scenario(id)}/files`, form);
  },
  removeFile: (id: string, target: string) => http.delete<Scenario>(`${scenario(id)}/files`, { query: { target } }),
  duplicate: (id: string) => http.post<Scenario>(`${scenario(id)}/duplicate`),
  combine: (body: ScenarioCombine) => http.post<Scenario>('/api/scenarios/combine', body),
  apply: (id: string, targetProjectId?: string) =>
    http.post<ScenarioApplied>(`${scenario(id)}/apply`, undefined, { query: { target_project_id: targetProjectId } }),
  batch: {
    create: (body: BatchCreate) => http.post<ScenarioBatch>('/api/scenarios/batch/create', body),
    list: (projectId?: string, status?: string) =>
      http.get<ScenarioBatch[]>('/api/scenarios/batch/list', {
        query: { project_id: projectId, status },
      }),
    get: (id: string) => http.get<ScenarioBatch>(`/api/scenarios/batch/${encodeURIComponent(id)}`),
    cancel: (id: string) => http.post<{ message?: string }>(`/api/scenarios/batch/${encodeURIComponent(id)}/cancel`),
  },
  compare: (scenarioIds: string[], metrics: string[], gauge?: string | null) =>
    http.post<ComparisonAnswer>('/api/scenarios/compare', undefined, { query: { scenario_ids: scenarioIds, metrics, gauge: gauge ?? undefined } }),
  ensembleSpread: (body: SpreadRequest) => http.post<SpreadAnswer>('/api/scenarios/ensemble-spread', body),
  stressTests: {
    list: (projectId: string) => http.get<StressTestEntry[]>('/api/scenarios/stress-tests', { query: { project_id: projectId } }),
    get: (projectId: string, group: string, gauge?: string | null) =>
      http.get<StressTestDetail>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId, gauge: gauge ?? undefined } }),
    delete: (projectId: string, group: string) =>
      http.delete<StressTestRemoved>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId } }),
  },
};
