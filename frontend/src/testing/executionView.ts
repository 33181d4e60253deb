// A run's view as the execution routes answer it, for the tests: an idle-looking run of
// project "p" unless `extra` says otherwise.
import type { ExecutionView } from '../api/execution';

export function executionView(id: string, status: string, extra: Partial<ExecutionView> = {}): ExecutionView {
  return {
    execution_id: id,
    project_id: 'p',
    status,
    created_at: '2024-01-01T00:00:00Z',
    started_at: null,
    completed_at: null,
    progress: 0,
    message: null,
    error: null,
    phase: null,
    queue_position: null,
    queue_size: 0,
    running_count: 0,
    diagnostics_warnings: null,
    metrics: {},
    kge: null,
    nse: null,
    ...extra,
  };
}
