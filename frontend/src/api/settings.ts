import { http } from './client';
import type { EngineTestAnswer, LogEntry, MonitoringStatus, SettingsSnapshot } from './types';

export const settingsApi = {
  get: () => http.get<SettingsSnapshot>('/api/settings'),
  getDefaults: () => http.get<{ preferences?: Record<string, unknown> }>('/api/settings/defaults'),
  exportSettings: () => http.get<Record<string, unknown>>('/api/settings/export'),
  importSettings: (body: unknown) => http.put<{ success: boolean; preferences?: Record<string, unknown> }>('/api/settings/import', body),
  testRaven: (path: string) => http.post<EngineTestAnswer>('/api/settings/raven/test', undefined, { query: { path } }),
  testOstrich: (path: string) => http.post<EngineTestAnswer>('/api/settings/ostrich/test', undefined, { query: { path } }),
  updateOstrich: (path: string | null) => http.put<SettingsSnapshot>('/api/settings/ostrich', { executable_path: path }),
  updatePreferences: (body: unknown) => http.put<SettingsSnapshot>('/api/settings/preferences', body),
  updateRaven: (path: string | null) => http.put<SettingsSnapshot>('/api/settings/raven', { executable_path: path }),
  getSystemInfo: () => http.get<Record<string, unknown>>('/api/settings/system'),
};

export const monitoringApi = {
  getHealth: () => http.get<Record<string, unknown>>('/api/monitoring/health'),
  getStatus: () => http.get<MonitoringStatus>('/api/monitoring/status'),
  /** Never fails: the log list is a nicety of the system section. */
  getLogs: (params?: Record<string, string | number>) =>
    http.get<{ logs: LogEntry[] }>('/api/monitoring/logs', { query: params }).catch(() => ({ logs: [] as LogEntry[] })),
};
