import { http } from './client';
import type { ScenarioBatch } from './types';

export interface BatchCreate {
  name: string;
  description?: string | null;
  scenario_ids: string[];
  /** 1 to 4; the server brings other values into that range. */
  max_concurrent?: number;
}

const scenario = (id: string) => `/api/scenarios/${id}`;

export const scenariosApi = {
  create: (body: unknown) => http.post<unknown>('/api/scenarios/create', body),
  list: (projectId?: string, scenarioType?: string) =>
    http.get<unknown>('/api/scenarios/list', { query: { project_id: projectId, scenario_type: scenarioType } }),
  get: (id: string) => http.get<unknown>(scenario(id)),
  update: (id: string, body: unknown) => http.put<unknown>(scenario(id), body),
  delete: (id: string) => http.delete<unknown>(scenario(id)),
  modelInputs: (projectId: string) => http.get<unknown>('/api/scenarios/model-inputs', { query: { project_id: projectId } }),
  uploadFile(id: string, target: string, file: Blob) {
    const form = new FormData();
    form.append('target', target);
    form.append('file', file);
    return http.post<unknown>(`${scenario(id)}/files`, form);
  },
  removeFile: (id: string, target: string) => http.delete<unknown>(`${scenario(id)}/files`, { query: { target } }),
  duplicate: (id: string) => http.post<unknown>(`${scenario(id)}/duplicate`),
  combine: (body: unknown) => http.post<unknown>('/api/scenarios/combine', body),
  apply: (id: string, targetProjectId?: string) =>
    http.post<unknown>(`${scenario(id)}/apply`, undefined, { query: { target_project_id: targetProjectId } }),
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
      http.delete<unknown>(`/api/scenarios/stress-tests/${encodeURIComponent(group)}`, { query: { project_id: projectId } }),
  },
};
