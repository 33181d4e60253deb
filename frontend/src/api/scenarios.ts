import { http } from './client';
import type { MessageAnswer, Scenario, ScenarioApplied, ScenarioBatch, ScenarioFileUpload, StressTestRemoved } from './types';

export interface BatchCreate {
  name: string;
  description?: string | null;
  scenario_ids: string[];
  /** 1 to 4; the server brings other values into that range. */
  max_concurrent?: number;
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
      http.get<unknown>('/api/scenarios/batch/list', {
        query: { project_id: projectId, status },
      }),
    get: (id: string) => http.get<ScenarioBatch>(`/api/scenarios/batch/${encodeURIComponent(id)}`),
    cancel: (id: string) => http.post<{ message?: string }>(`/api/scenarios/batch/${encodeURIComponent(id)}/cancel`),
  },
  compare: (scenarioIds: string[], metrics: string[], gauge?: string | null) =>
    http.post<unknown>('/api/scenarios/compare', undefined, { query: { scenario_ids: scenarioIds, metrics, gauge: gauge ?? undefined } }),
  ensembleSpread: (body: unknown) => http.post<unknown>('/api/scenarios/ensemble-spread', body),
  stressTests: {
    list: (projectId: string) => http.get<unknown>('/api/scenarios/stress-tests', { query: { project_id: projectId } }),
    get: (projectId: string, group: string, gauge?: string | null) =>
      http.get<unknown>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId, gauge: gauge ?? undefined } }),
    delete: (projectId: string, group: string) =>
      http.delete<StressTestRemoved>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId } }),
  },
};
