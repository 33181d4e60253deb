import { http } from './client';
import type { Project, ProjectCreateBody, ProjectPreferencesAnswer, RemoveAnswer } from './types';

const project = (id: string) => `/api/projects/${id}`;

export const projectsApi = {
  async list(): Promise<Project[]> {
    const answer = await http.get<unknown>('/api/projects');
    if (!Array.isArray(answer)) throw new Error('Project list response was not a list');
    return answer as Project[];
  },
  get: (id: string) => http.get<Project>(project(id)),
  getModelPath: (id: string) => http.get<Record<string, unknown>>(`${project(id)}/model-path`),
  getImportInventory: (id: string) => http.get<Record<string, unknown>>(`${project(id)}/import-inventory`),
  setPrimaryRvi: (id: string, name: string) => http.put<Project>(`${project(id)}/primary-rvi`, { primary_rvi: name }),
  getAnalysisSeries: (id: string) => http.get<unknown>(`${project(id)}/analysis-series`),
  getOutputOptions: (id: string) => http.get<unknown>(`${project(id)}/output-options`),
  applyOutputPreset: (id: string, presetId: string) =>
    http.post<unknown>(`${project(id)}/output-options/apply-preset`, { preset_id: presetId }),
  create: (body: ProjectCreateBody) => http.post<Project>('/api/projects', body),
  remove: (id: string, deleteFiles = false) =>
    http.delete<RemoveAnswer>(project(id), { query: { delete_files: deleteFiles } }),
  openFolder: (path: string) => http.post<Project>('/api/projects/open-folder', { path }),
  openSimpleHbvExample: () => http.post<Project>('/api/projects/examples/simple-lumped-hbv/open'),
  update: (id: string, body: ProjectCreateBody) => http.put<Project>(project(id), body),
  getPreferences: (id: string) => http.get<ProjectPreferencesAnswer>(`${project(id)}/preferences`),
  updatePreferences: (id: string, preferences: Record<string, unknown>) =>
    http.put<ProjectPreferencesAnswer>(`${project(id)}/preferences`, { preferences }),
  clearPreferences: (id: string) => http.put<ProjectPreferencesAnswer>(`${project(id)}/preferences`, { clear: true }),
};
