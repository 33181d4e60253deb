import { http } from './client';
import type { CalibrationSession } from './types';

const projectPath = (projectId: string) => `/api/calibration/projects/${projectId}`;
const sessionPath = (id: string) => `/api/calibration/${encodeURIComponent(id)}`;

export const calibrationApi = {
  start: (body: unknown) => http.post<unknown>('/api/calibration/start', body),
  getStatus: (id: string) => http.get<unknown>(`${sessionPath(id)}/status`),
  getHistory: (id: string) => http.get<unknown>(`${sessionPath(id)}/history`),
  stop: (id: string) => http.post<unknown>(`${sessionPath(id)}/stop`),
  apply: (id: string) => http.post<unknown>(`${sessionPath(id)}/apply`),
  delete: (id: string) => http.delete<unknown>(sessionPath(id)),
  socketUrl: (id: string) => http.webSocketUrl(`${sessionPath(id)}/ws`),
  runSensitivityAnalysis: (body: unknown) => http.post<Record<string, unknown>>('/api/calibration/sensitivity', body),
  cancelSensitivityAnalysis: (projectId: string) =>
    http.post<unknown>('/api/calibration/sensitivity/cancel', { project_id: projectId }),
  latestSensitivityAnalysis: async (projectId: string) =>
    (await http.get<{ sensitivity?: Record<string, unknown> | null }>(`${projectPath(projectId)}/sensitivity`))?.sensitivity ?? null,
  listProjectParameters: (projectId: string) => http.get<unknown>(`${projectPath(projectId)}/parameters`),
  listCalibrationPairs: (projectId: string) => http.get<unknown>(`${projectPath(projectId)}/pairs`),
  previewObservedData: (
    projectId: string,
    options: { observed_file?: string; observed_variable?: string; calibration_pair_id?: string; subbasin_id?: string | number } = {},
  ) => http.get<unknown>(`${projectPath(projectId)}/observed-data`, { query: options }),
  listProjectSessions: async (projectId: string) =>
    (await http.get<{ sessions?: CalibrationSession[] }>(`${projectPath(projectId)}/sessions`))?.sessions ?? [],
};
