import { http } from './client';
import type { EngineTestAnswer, LogEntry, MonitoringStatus, SettingsSnapshot, SystemSummary } from './types';

/** The preferences document: its sections (simulation, editor, …) as the settings file keeps them. */
export type Preferences = Record<string, unknown>;

/** The settings as a backup file holds them: both engines' paths and the preferences. */
export interface SettingsDocument {
  raven: { executable_path: string | null };
  ostrich: { executable_path: string | null };
  preferences: Preferences;
}

/** What GET /api/settings/cluster/status tells of the cluster's scheduler. */
export interface ClusterStatus {
  scheduler: string;
  available: boolean;
  version: string | null;
  partitions: string[];
  message: string;
}

export const settingsApi = {
  get: () => http.get<SettingsSnapshot>('/api/settings'),
  getDefaults: () => http.get<{ preferences: Preferences }>('/api/settings/defaults'),
  exportSettings: () => http.get<SettingsDocument>('/api/settings/export'),
  // The body is a backup file as read; the server takes what it knows of it.
  importSettings: (body: Record<string, unknown>) =>
    http.put<{ success: boolean; preferences: Preferences }>('/api/settings/import', body),
  testRaven: (path: string) => http.post<EngineTestAnswer>('/api/settings/raven/test', undefined, { query: { path } }),
  testOstrich: (path: string) => http.post<EngineTestAnswer>('/api/settings/ostrich/test', undefined, { query: { path } }),
  updateOstrich: (path: string | null) => http.put<SettingsSnapshot>('/api/settings/ostrich', { executable_path: path }),
  /** Merged into the stored preferences, section by section. */
  updatePreferences: (body: Preferences) => http.put<SettingsSnapshot>('/api/settings/preferences', body),
  updateRaven: (path: string | null) => http.put<SettingsSnapshot>('/api/settings/raven', { executable_path: path }),
  getSystemInfo: () => http.get<SystemSummary>('/api/settings/system'),
  clusterStatus: () => http.get<ClusterStatus>('/api/settings/cluster/status'),
};

export const monitoringApi = {
  getHealth: () => http.get<{ status: string; service: string; version: string }>('/api/monitoring/health'),
  getStatus: () => http.get<MonitoringStatus>('/api/monitoring/status'),
  /** Never fails: the log list is a nicety of the system section. */
  getLogs: (params?: Record<string, string | number>) =>
    http.get<{ logs: LogEntry[] }>('/api/monitoring/logs', { query: params }).catch(() => ({ logs: [] as LogEntry[] })),
};
