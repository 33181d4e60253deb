import { http } from './client';
import type { CalibrationGauge, CalibrationSession, ClusterJob } from './types';

/** The answer of calibrated values written into the project's RVP. */
export interface CalibrationApplied {
  applied: boolean;
  /** The RVP file written. */
  path: string;
  /** Where the file was copied first; null when nothing changed. */
  backup_path: string | null;
  values_changed: number;
  message: string;
  /** Every file written, by its name in the model folder: the main .rvp and redirected files whose values changed. */
  changed_files?: string[];
  /** The gauge the values were calibrated for, when the calibration scored a named one. */
  gauge?: CalibrationGauge;
}

/** Whether a running sensitivity analysis was told to stop, in a sentence. */
export interface SensitivityCancelAnswer {
  success: boolean;
  message: string;
}

/** One observed series of the last run paired with the simulated series of its station. */
export interface CalibrationPairAnswer {
  pair_id: string;
  label: string;
  observation_type: string;
  subbasin_id: string;
  observed_label: string;
  observed_source: string;
  observed_file: string | null;
  /** The points both series have. */
  observed_count: number;
  simulated_label: string | null;
  simulated_column: string | null;
  available: boolean;
  /** A simulated series and at least two shared points. */
  ready: boolean;
}

export interface CalibrationPairsAnswer {
  pairs: CalibrationPairAnswer[];
  default_pair_id: string | null;
  unpaired_observations: unknown[];
  /** Why there are no pairs; null when there are. */
  message: string | null;
  /** No completed run yet, so nothing to pair the observations with. */
  needs_run: boolean;
}

/** What a calibration would be scored against: the first pair, or (without one) why not. */
export interface ObservedDataSummary {
  available: boolean;
  count: number;
  /** Only without a pair: why there is none. */
  message?: string | null;
  calibration_pair_id?: string;
  pair_label?: string;
  observation_type?: string;
  subbasin_id?: string;
  simulated_label?: string | null;
  source_hint?: string;
}

/** One class's value of a parameter; the bounds are null where they are not finite. */
export interface ParameterClassAnswer {
  class_name: string;
  current_value: number | null;
  suggested_min: number | null;
  suggested_max: number | null;
}

/** A parameter of the model's RVP with its first value and suggested search bounds. */
export interface ParameterAnswer {
  name: string;
  table: string;
  current_value: number | null;
  suggested_min: number | null;
  suggested_max: number | null;
  /** null when every class has the same value. */
  group_mode: 'scale' | 'shift' | null;
  /** The RVP file it was read from. */
  source: string;
  classes: ParameterClassAnswer[];
}

/** The run limit the next start reads, and the cores this machine lets the program use. */
export interface RunCapacity {
  max_parallel_runs: number;
  cores: number;
}

/** How far a running sensitivity analysis is; only "running" when none runs. */
export interface SensitivityProgress {
  running: boolean;
  /** Runs the method has drawn. */
  total?: number;
  /** Runs ended, failed ones included. */
  finished?: number;
  /** Runs going now. */
  in_flight?: number;
  /** Runs the analysis may have going at once. */
  width?: number;
  /** On the cluster: each run's job out there, with its state. */
  cluster_jobs?: ClusterJob[];
}

/** One evaluation of a calibration. */
export interface CalibrationEvaluation {
  iteration: number;
  /** Its number in a built-in search (1 for the start point); trials side by side end in any order. */
  trial?: number;
  objective_value: number | null;
  score: number | null;
  best_objective: number | null;
  improved: boolean;
  /** The value tried for each parameter key. */
  parameters: Record<string, number | null>;
  /** Each metric's value of the run. */
  metrics: Record<string, number | null>;
  error: string | null;
  at: string;
}

/** A parameter range of the start request. */
export interface CalibrationParameterRange {
  name: string;
  min_value: number;
  max_value: number;
  default_value?: number;
  transform?: string;
}

export interface CalibrationStartRequest {
  project_id: string;
  parameters: CalibrationParameterRange[];
  objective_function: string;
  algorithm: string;
  algorithm_settings: Record<string, number>;
  max_iterations?: number;
  calibration_pair_id?: string;
  /** The subbasin id of the gauge the objective scores; the first pair without one. */
  gauge?: string;
  observed_variable: string;
  observed_file?: string;
  subbasin_id?: string | number;
  simulated_column?: string;
}

/** A sensitivity analysis asked for: the method, its runs and settings, and the pair it scores. */
export interface SensitivityRequest {
  project_id: string;
  method: string;
  n_samples: number;
  objective_function: string;
  method_settings: Record<string, number | string>;
  parameters: { name: string; min_value: number; max_value: number; default_value?: number }[];
  calibration_pair_id?: string;
  /** The subbasin id of the gauge the objective scores; the first pair without one. */
  gauge?: string;
  observed_file?: string;
  observed_variable: string;
  subbasin_id?: string | number;
}

// Type aliases rather than interfaces: the result views read them as open records.
/** A finished sensitivity analysis. */
export type SensitivityResult = {
  method: string;
  /** "sobol", "morris" or "nominal_range". */
  method_key: string;
  objective_function: string;
  parameter_names: string[];
  /** The method's indices (S1 and ST, mu_star, the swings, …), each in parameter order. */
  indices: Record<string, (number | null)[]>;
  /** Each parameter's rank, 1 the most sensitive. */
  rankings: Record<string, number>;
  n_samples: number;
  n_evaluations: number;
  /** The run counts and warnings, and the method's own figures. */
  metadata: { objective_source: string; failed_model_runs: number; warning: string | null; parameter_modes: Record<string, unknown> } & Record<string, unknown>;
};

/** The project's last finished analysis as stored. */
export type StoredSensitivity = {
  summary: string;
  started_at: string;
  finished_at: string;
  results: SensitivityResult;
};

const projectPath = (projectId: string) => `/api/calibration/projects/${projectId}`;
const sessionPath = (id: string) => `/api/calibration/${encodeURIComponent(id)}`;

export const calibrationApi = {
  start: (body: CalibrationStartRequest) => http.post<CalibrationSession>('/api/calibration/start', body),
  getStatus: (id: string) => http.get<CalibrationSession>(`${sessionPath(id)}/status`),
  getHistory: (id: string) => http.get<{ history: CalibrationEvaluation[] }>(`${sessionPath(id)}/history`),
  stop: (id: string) => http.post<CalibrationSession>(`${sessionPath(id)}/stop`),
  apply: (id: string) => http.post<CalibrationApplied>(`${sessionPath(id)}/apply`),
  // Answered 204, without a body.
  delete: (id: string) => http.delete<void>(sessionPath(id)),
  socketUrl: (id: string) => http.webSocketUrl(`${sessionPath(id)}/ws`),
  runSensitivityAnalysis: (body: SensitivityRequest) => http.post<SensitivityResult>('/api/calibration/sensitivity', body),
  cancelSensitivityAnalysis: (projectId: string) =>
    http.post<SensitivityCancelAnswer>('/api/calibration/sensitivity/cancel', { project_id: projectId }),
  sensitivityProgress: (projectId: string) => http.get<SensitivityProgress>(`${projectPath(projectId)}/sensitivity/progress`),
  runCapacity: () => http.get<RunCapacity>('/api/calibration/run-capacity'),
  latestSensitivityAnalysis: async (projectId: string) =>
    (await http.get<{ sensitivity: StoredSensitivity | null }>(`${projectPath(projectId)}/sensitivity`))?.sensitivity ?? null,
  listProjectParameters: (projectId: string) => http.get<ParameterAnswer[]>(`${projectPath(projectId)}/parameters`),
  listCalibrationPairs: (projectId: string) => http.get<CalibrationPairsAnswer>(`${projectPath(projectId)}/pairs`),
  previewObservedData: (
    projectId: string,
    options: { observed_file?: string; observed_variable?: string; calibration_pair_id?: string; subbasin_id?: string | number } = {},
  ) => http.get<ObservedDataSummary>(`${projectPath(projectId)}/observed-data`, { query: options }),
  listProjectSessions: async (projectId: string) =>
    (await http.get<{ sessions?: CalibrationSession[] }>(`${projectPath(projectId)}/sessions`))?.sessions ?? [],
};
