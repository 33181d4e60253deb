import { http } from './client';
import type { MessageAnswer, Scenario, ScenarioApplied, ScenarioBatch, ScenarioFileUpload, StressTestRemoved } from './types';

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
}

const scenario = (id: string) => `/api/scenarios/${id}`;

export const scenariosApi = {
  create: (body: unknown) => http.post<Scenario>('/api/scenarios/create', body),
  list: (projectId?: string, scenarioType?: string) =>
    http.get<Scenario[]>('/api/scenarios/list', { query: { project_id: projectId, scenario_type: scenarioType } }),
  get: (id: string) => http.get<Scenario>(scenario(id)),
  update: (id: string, body: unknown) => http.put<Scenario>(scenario(id), body),
  delete: (id: string) => http.delete<MessageAnswer>(scenario(id)),
  modelInputs: (projectId: string) => http.get<unknown>('/api/scenarios/model-inputs', { query: { project_id: projectId } }),
  uploadFile(id: string, target: string, file: Blob) {
    const form = new FormData();
    form.append('target', target);
    form.append('file', file);
    return http.post<ScenarioFileUpload>(`${scenario(id)}/files`, form);
  },
  removeFile: (id: string, target: string) => http.delete<Scenario>(`${scenario(id)}/files`, { query: { target } }),
  duplicate: (id: string) => http.post<Scenario>(`${scenario(id)}/duplicate`),
  combine: (body: unknown) => http.post<Scenario>('/api/scenarios/combine', body),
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
    http.post<unknown>('/api/scenarios/compare', undefined, { query: { scenario_ids: scenarioIds, metrics, gauge: gauge ?? undefined } }),
  ensembleSpread: (body: unknown) => http.post<unknown>('/api/scenarios/ensemble-spread', body),
  stressTests: {
    list: (projectId: string) => http.get<StressTestEntry[]>('/api/scenarios/stress-tests', { query: { project_id: projectId } }),
    get: (projectId: string, group: string, gauge?: string | null) =>
      http.get<StressTestDetail>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId, gauge: gauge ?? undefined } }),
    delete: (projectId: string, group: string) =>
      http.delete<StressTestRemoved>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId } }),
  },
};
