import { http } from './client';
import type { CalibrationSession } from './types';

/** The answer of calibrated values written into the project's RVP. */
export interface CalibrationApplied {
  applied: boolean;
  /** The RVP file written. */
  path: string;
  /** Where the file was copied first; null when nothing changed. */
  backup_path: string | null;
  values_changed: number;
  message: string;
}

/** Whether a running sensitivity analysis was told to stop, in a sentence. */
export interface SensitivityCancelAnswer {
  success: boolean;
  message: string;
}

const projectPath = (projectId: string) => `/api/calibration/projects/${projectId}`;
const sessionPath = (id: string) => `/api/calibration/${encodeURIComponent(id)}`;

export const calibrationApi = {
  start: (body: unknown) => http.post<CalibrationSession>('/api/calibration/start', body),
  getStatus: (id: string) => http.get<CalibrationSession>(`${sessionPath(id)}/status`),
  getHistory: (id: string) => http.get<unknown>(`${sessionPath(id)}/history`),
  stop: (id: string) => http.post<CalibrationSession>(`${sessionPath(id)}/stop`),
  apply: (id: string) => http.post<CalibrationApplied>(`${sessionPath(id)}/apply`),
  // Answered 204, without a body.
  delete: (id: string) => http.delete<void>(sessionPath(id)),
  socketUrl: (id: string) => http.webSocketUrl(`${sessionPath(id)}/ws`),
  runSensitivityAnalysis: (body: unknown) => http.post<Record<string, unknown>>('/api/calibration/sensitivity', body),
  cancelSensitivityAnalysis: (projectId: string) =>
    http.post<SensitivityCancelAnswer>('/api/calibration/sensitivity/cancel', { project_id: projectId }),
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
