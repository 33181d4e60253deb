// Shapes of the answers the interface reads. Only the members the views use are named;
// the server may send more.

export interface Project {
  id: string;
  name: string;
  description?: string | null;
  model_type?: string | null;
  created_at?: string;
  updated_at?: string;
  status?: string | null;
  workspace_path?: string | null;
  managed_workspace?: boolean;
  primary_rvi?: string | null;
  open_warnings?: string[] | null;
  /** The answer of opening a folder: with two .rvi files Raven could be started with, the one that runs. */
  main_rvi_note?: string;
  /** Only in the list answer. */
  app_copy?: boolean;
  /**
   * Only in the list answer: the project's record could not be read, and why. Such an entry
   * holds only its id, its name (the id) and this; it cannot be opened.
   */
  error?: string;
}

export interface ProjectCreateBody {
  name: string;
  description?: string | null;
  model_type?: string;
  workspace_path?: string | null;
}

export interface RemoveAnswer {
  removed: boolean;
  files_deleted: boolean;
  folder: string | null;
}

/** A project's own preference overrides: open sections, as the settings file keeps them. */
export interface ProjectPreferencesAnswer {
  preferences: Record<string, unknown>;
  uses_project_overrides: boolean;
  effective_preferences: Record<string, unknown>;
}

export interface DownloadInfo {
  url?: string;
  instructions?: string[];
  platform?: string;
  expected_location?: string;
}

export interface EngineStatus {
  available?: boolean;
  path?: string;
  version?: string | null;
  message?: string;
  download_info?: DownloadInfo;
  configured_path?: string;
  detected?: boolean;
}

export interface SystemSummary {
  status?: string;
  timestamp?: string;
  summary?: { total?: number; healthy?: number; critical_failed?: string[]; warning_failed?: string[] };
}

export interface SettingsSnapshot {
  raven?: EngineStatus;
  ostrich?: EngineStatus;
  system?: SystemSummary;
  preferences?: Record<string, unknown>;
}

export interface EngineTestAnswer {
  success: boolean;
  message?: string;
  version?: string | null;
  path?: string;
}

export interface MonitoringStatus {
  health?: string;
  api?: string;
  projects_root?: string;
  raven?: string | null;
  system?: { memory_percent?: number };
  metrics?: { errors?: number };
}

export interface LogEntry {
  level?: string;
  message?: string;
  timestamp?: string;
}

/** The encoding a model file is read in and saved in. */
export type ModelFileEncoding = 'utf-8' | 'windows-1252';

export interface ModelFileEntry {
  name: string;
  filename?: string;
  size?: number;
  modified?: string | number;
  modified_at?: string;
  file_type?: string;
  content?: string;
  encoding?: ModelFileEncoding;
  /** The version the content was read at; a save sends it back so that it never overwrites an edit made elsewhere. */
  version?: string;
  /** Where the file's name leads when it is a link out of the model folder: it is never saved through, and its text is read only when the user opens it. */
  outside_target?: string;
  loadError?: string;
  /** False for a file in the model folder that Raven doesn't read (no file names it). */
  read?: boolean;
}

/** A stored data file; the import's record of it adds what it was taken as. */
export interface DataCatalogEntry {
  name: string;
  /** "data", or the model folder's label. */
  location?: string | null;
  in_model_dir?: boolean;
  size?: number;
  modified_at?: string | null;
  modified?: string | number | null;
  semantic_type?: string | null;
  /** The Raven variable the series is read as ("HYDROGRAPH", "PRECIP", …). */
  raven_column?: string | null;
  attach_role?: string | null;
  /** How it came in ("wizard", …); null without a record. */
  source?: string | null;
  units?: string;
  /** The model file an import wrote this series into, while it is there. */
  raven_file?: string | null;
  /** The import's gap filling of the series, when it filled any row. */
  filled_gaps?: { method: string; rows: number };
  raven_input?: boolean;
  kind?: string;
  /** "ensim" for an EnSim table (.tb0). */
  format?: string;
  /** An EnSim table's :ColumnName columns. */
  columns?: string[];
  /** Its :ColumnUnits, one a column. */
  column_units?: string[];
  /** Whether a file the model reads names this one; absent when the model cannot be read. */
  read_by_model?: boolean;
  /** The model file that names it. */
  read_through?: string | null;
}

/** How a parameter set in several classes is searched: all its classes moved together. */
export interface ParameterModeNote {
  mode: 'scale' | 'shift';
  classes: number;
  moving_classes: number;
  range: [number | null, number | null];
  description: string;
  /** Set when a class already sits at a bound, so the search can move one way only. */
  one_way: 'up' | 'down' | null;
}

/** The gauge a calibration scores: its subbasin and its name, "Sub36 (subbasin 36)". */
export interface CalibrationGauge {
  subbasin_id: string;
  label: string;
}

/** A calibration's status, as the status route, the session list and the socket send it. */
/** A job that work has out on the cluster, as its status or progress lists it. */
export interface ClusterJob {
  /** The run's folder name: "trial-3", "run-12", "baseline". */
  run: string;
  job_id: string;
  /** "Queued on the cluster (Resources)", "Running on node12"; absent until the scheduler tells one. */
  state?: string;
}

export interface CalibrationSession {
  type?: 'status';
  id?: string;
  calibration_id?: string;
  project_id?: string;
  status?: string;
  algorithm?: string;
  method?: string;
  algorithm_settings?: Record<string, number>;
  /** "builtin" or "ostrich". */
  engine?: string;
  current_iteration?: number;
  iteration?: number;
  max_iterations?: number;
  progress?: number | null;
  best_value?: number | null;
  best_objective?: number | null;
  /** null until a first evaluation finished. */
  best_parameters?: Record<string, number> | null;
  best_params?: Record<string, number>;
  best_metrics?: Record<string, number | null>;
  message?: string | null;
  rvp_file?: string | null;
  parameters_applied?: boolean;
  failed_evaluations?: number;
  baseline_objective?: number | null;
  baseline_metrics?: Record<string, number | null>;
  improved_over_baseline?: boolean | null;
  parameter_modes?: Record<string, ParameterModeNote>;
  objective?: string;
  objective_function?: string;
  /** The gauge the objective scores; null where the model's output names none. */
  gauge?: CalibrationGauge | null;
  created_at?: string;
  updated_at?: string;
  /** In the session list only. */
  history_length?: number;
  /** A calibration whose trials run on the cluster. */
  on_cluster?: boolean;
  /** Its trials' jobs out on the cluster, with their states. */
  cluster_jobs?: ClusterJob[];
}

/** One job of a scenario batch: one scenario's run. */
export interface BatchJob {
  job_id: string;
  scenario_id: string;
  scenario_name: string;
  project_id?: string;
  /** "pending", "running", "complete", "failed" or "cancelled". */
  status: string;
  start_time?: string | null;
  end_time?: string | null;
  duration_seconds?: number | null;
  error_message?: string | null;
  /** The job of a run on the cluster, as sbatch answered it. */
  cluster_job_id?: string | null;
  /** Its state in words while it is out: "Queued on the cluster (Resources)", "Running on node12". */
  cluster_state?: string | null;
  output_path?: string | null;
  summary?: string | null;
  /** The fingerprint of the model files the job ran on, taken at its start. */
  model_files?: string | null;
  /** A complete job in the list: whether it ran on the model files as they are now; null when that is not known. */
  model_files_now?: 'same' | 'other' | null;
}

/** The view of a scenario batch the batch routes answer. */
export interface ScenarioBatch {
  batch_id: string;
  project_id?: string;
  /** The baseline run started beside the jobs, when the project's own run was missing or stale. */
  baseline_run?: { reason: 'missing' | 'stale'; execution_id: string | null; error?: string } | null;
  name?: string;
  description?: string | null;
  /** "running", then "complete", "complete_with_errors", "failed", "cancelled" or, when the program's stop cut it short, "interrupted". */
  status?: string;
  total_jobs?: number;
  completed_jobs?: number;
  failed_jobs?: number;
  cancelled_jobs?: number;
  /** Complete and failed jobs; cancelled ones are not counted. */
  finished_jobs?: number;
  /** Finished jobs as a percentage of all jobs. */
  progress?: number;
  start_time?: string | null;
  end_time?: string | null;
  duration_seconds?: number | null;
  max_concurrent?: number;
  jobs?: BatchJob[];
  /** Said when the jobs ran on different model files (the model changed while the batch ran). */
  model_files_note?: string | null;
  /** The batch's file could not be read, and why: such an entry holds only its id, its project and this. */
  error?: string;
}

/** A scenario as the scenario routes answer it; only the keys the views read are named. */
export interface Scenario {
  id: string;
  name: string;
  description?: string | null;
  scenario_type: string;
  /** The scenario's changes by its type, as the builder wrote them (normalised by the server). */
  parameters: Record<string, unknown>;
  base_project_id?: string;
  created_at?: string;
  updated_at?: string;
  status?: string | null;
  last_run_status?: string | null;
  last_run_at?: string | null;
  last_run_summary?: string | null;
  last_error?: string | null;
  ensemble_group?: string | null;
  last_run_inputs?: string[];
  ensemble_member_ids?: string[];
  ensemble_member_count?: number;
  stress_group?: string;
  stress_run_count?: number;
}

/** A scenario whose record the list could not read: its folder's name as id and name, and why. */
export interface UnreadableScenario {
  id: string;
  name: string;
  base_project_id?: string;
  error: string;
}

/** One entry of the scenario list: a scenario, or a record that could not be read. */
export type ScenarioListEntry = Scenario | UnreadableScenario;

/** What a removal answers: what was removed, in a sentence. */
export interface MessageAnswer {
  message: string;
}

/** The answer of a stress test's removal. */
export interface StressTestRemoved extends MessageAnswer {
  /** The runs whose folders were removed. */
  deleted: number;
}

/** The answer of a replacement file's upload: the scenario that now lists it, and what its check noticed. */
export interface ScenarioFileUpload {
  scenario: Scenario;
  warnings: string[];
}

/** The answer of a scenario applied to its project's own model files. */
export interface ScenarioApplied extends MessageAnswer {
  scenario_id: string;
  source_project_id: string;
  new_project_id: string;
  /** Model files rewritten, relative to the model folder. */
  changed_files: string[];
  /** Where the files it rewrote were copied first. */
  backup_path: string;
}
