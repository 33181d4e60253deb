// Project runs: start, follow, stop and read them; the model check before a run and the
// health of the last run's output.
import { http } from './client';

/** One run as the execution routes, the run list and the run WebSocket show it. */
export interface ExecutionView {
  execution_id: string;
  project_id: string;
  status: string;
  created_at: string;
  started_at: string | null;
  completed_at: string | null;
  /** A fraction from 0 to 1. */
  progress: number | null;
  message: string | null;
  error: string | null;
  phase: string | null;
  queue_position: number | null;
  queue_size: number;
  running_count: number;
  diagnostics_warnings: string[] | null;
  /** The start's answer only: the model check's warnings of files that lie outside the model folder. */
  preflight_warnings?: ValidationIssue[];
  /** The run's fit metrics by name; null where one could not be computed. */
  metrics: Record<string, number | null>;
  kge: number | null;
  nse: number | null;
  /** "This run's record could not be saved: …" while the run is kept in memory only. */
  record_error?: string;
}

/** One output line of a run, from the logs route. */
export interface RunLogEntry {
  id: string;
  execution_id: string;
  message: string;
  timestamp: string;
  level: 'error' | 'warning' | 'info';
}

/** A finding of the model check. */
export interface ValidationIssue {
  severity: string;
  category?: string | null;
  message: string;
  file?: string | null;
  line?: number | null;
  suggestion?: string | null;
  field?: string | null;
}

export interface ModelCheck {
  is_valid: boolean;
  errors: ValidationIssue[];
  warnings: ValidationIssue[];
  info?: ValidationIssue[];
}

/** The "detail" of the start route's 409 answer when the pre-run checks found errors. */
export interface PreflightRefusal {
  code: 'preflight_failed';
  message: string;
  errors: ValidationIssue[];
}

export interface RunHealthAnswer {
  status?: string;
  error_count?: number;
  warning_count?: number;
  main_issues?: string[];
  tolvane_qa?: { error_count?: number; warning_count?: number } | null;
  raven_log?: { message?: string; error_count?: number; warning_count?: number; advisory_count?: number } | null;
}

const run = (id: string) => `/api/execution/${encodeURIComponent(id)}`;

export const executionApi = {
  /** Force skips the server's pre-run checks. */
  start: (projectId: string, force = false) =>
    http.post<ExecutionView>('/api/execution', { project_id: projectId, force }),
  getStatus: (executionId: string) => http.get<ExecutionView>(run(executionId)),
  /** Newest first, live runs in their live state. */
  getProjectExecutions: (projectId: string) =>
    http.get<ExecutionView[]>(`/api/execution/project/${encodeURIComponent(projectId)}`),
  cancel: (executionId: string) => http.post<ExecutionView>(`${run(executionId)}/cancel`),
  getLogs: (executionId: string, limit = 2000) =>
    http.get<RunLogEntry[]>(`${run(executionId)}/logs`, { query: { limit } }),
  /** The run WebSocket's address (with the token). */
  socketUrl: (executionId: string) => http.webSocketUrl(`/api/execution/ws/${encodeURIComponent(executionId)}`),
};

/** What the checks of a run's output found. */
export interface Diagnosis {
  status: 'ok' | 'warnings' | 'errors';
  error_count: number;
  warning_count: number;
  info: string[];
  tolvane_qa: { error_count: number; warning_count: number; errors: string[]; warnings: string[] };
  /** Raven's own log in counts, with its first error line; null without a log. */
  raven_log: {
    message: string | null;
    error_count: number | null;
    warning_count: number | null;
    advisory_count: number | null;
    first_error: string | null;
  } | null;
  hydrograph_analysis: {
    has_negative_flows: boolean;
    has_nan_values: boolean;
    extreme_ratio: number | null;
    zero_flow_days: number | null;
    constant_flow_periods: number;
  };
  water_balance_analysis: {
    has_negative_storage: boolean;
    /** Stores below zero by less than the allowance for numerical noise. */
    storage_dips?: { store: string; minimum: number }[];
    balance_error: number | null;
  };
  numerical_stability: { has_non_finite_values: boolean };
  /** Each fit metric's score of the run. */
  performance_metrics: Record<string, number | null>;
  storage_analysis: { min_storage: number | null; max_storage: number | null; avg_storage: number | null };
  /** The errors, then the warnings. */
  findings: string[];
  summary: string;
  /** Which checks had output to read. */
  checked: { run_failed: boolean; hydrographs: boolean; storage: boolean; numbers: boolean };
}

export const diagnosticsApi = {
  validateModel: (projectId: string, strict = false) =>
    http.post<ModelCheck>('/api/diagnostics/validate', { project_id: projectId, strict }),
  diagnose: (projectId: string, executionId: string) =>
    http.post<Diagnosis>('/api/diagnostics/diagnose', { project_id: projectId, execution_id: executionId }),
  healthCheck: (projectId: string) => http.get<RunHealthAnswer>(`/api/diagnostics/health-check/${encodeURIComponent(projectId)}`),
};
