// Query hooks over the client; views fetch server data through these.
import { useQuery, type QueryClient } from '@tanstack/react-query';

import { INTERFACE_DEFAULT_PREFERENCES, mergePreferences, type Preferences } from '../lib/preferences';
import { isRecord } from '../lib/storage';
import { modelsApi } from './models';
import { projectsApi } from './projects';
import { settingsApi } from './settings';
import type { SettingsSnapshot } from './types';

export const queryKeys = {
  projects: ['projects'] as const,
  project: (id: string) => ['projects', id] as const,
  settings: ['settings'] as const,
  settingsDefaults: ['settings', 'defaults'] as const,
  projectPreferences: (id: string) => ['project-preferences', id] as const,
  modelFiles: (id: string) => ['model-files', id] as const,
  /** Which files Raven reads, by the server's model reader. */
  modelReads: (id: string) => ['model-reads', id] as const,
  /** The model files' times, asked again after each run. */
  modelFileTimes: (id: string, runs: number) => ['model-file-times', id, runs] as const,
  modelCheck: (id: string) => ['backend-preflight', id] as const,
  dataCatalog: (id: string) => ['data-catalog', id] as const,
  dataFiles: (id: string) => ['data-files', id] as const,
  dataPreview: (id: string, name: string, rows: number) => ['data-preview', id, name, rows] as const,
  dataSeries: (id: string, name: string, timestamp: string | undefined, value: string | undefined) => ['data-series', id, name, timestamp, value] as const,
  periodAlignment: (id: string) => ['period-alignment', id] as const,
  analysisSeries: (id: string) => ['analysis-series', id] as const,
  modelPath: (id: string) => ['model-path', id] as const,
  importInventory: (id: string) => ['import-inventory', id] as const,
  templates: ['templates'] as const,
  validate: (id: string, filename: string, version: string) => ['validate', id, filename, version] as const,
  outputOptions: (id: string) => ['output-options', id] as const,
  executions: (id: string) => ['executions', id] as const,
  runHistory: (id: string) => ['run-history', id] as const,
  recentRuns: (id: string, limit: number) => ['run-history', id, limit] as const,
  runIntegrity: (id: string, executionId: string | null, status: string | null) => ['run-integrity', id, executionId, status] as const,
  hydrographs: (id: string) => ['hydrographs', id] as const,
  evaluationPeriods: (id: string) => ['evaluation-periods', id] as const,
  outputFile: (id: string, filename: string | null) => ['output-file', id, filename] as const,
  monitoringStatus: ['monitoring', 'status'] as const,
  monitoringLogs: ['monitoring', 'logs'] as const,
};

export function useProjects(options: { staleTime?: number; refetchInterval?: number | false; refetchOnWindowFocus?: boolean; enabled?: boolean } = {}) {
  return useQuery({ queryKey: queryKeys.projects, queryFn: projectsApi.list, staleTime: 30_000, ...options });
}

export function useProject(id: string | undefined) {
  return useQuery({ queryKey: queryKeys.project(id ?? ''), queryFn: () => projectsApi.get(id!), enabled: Boolean(id), staleTime: 60_000 });
}

export function useModelReads(id: string | undefined) {
  return useQuery({ queryKey: queryKeys.modelReads(id ?? ''), queryFn: () => modelsApi.reads(id!), enabled: Boolean(id), retry: false });
}

export function useSettingsSnapshot(options: { staleTime?: number; retry?: number | boolean; enabled?: boolean } = {}) {
  return useQuery({ queryKey: queryKeys.settings, queryFn: settingsApi.get, staleTime: 30_000, ...options });
}

/** The interface defaults under the stored preferences. */
export function globalPreferences(snapshot: SettingsSnapshot | undefined): Preferences {
  return mergePreferences(INTERFACE_DEFAULT_PREFERENCES, snapshot?.preferences);
}

export function useGlobalPreferences() {
  const query = useSettingsSnapshot({ staleTime: 60_000 });
  return { ...query, preferences: globalPreferences(query.data) };
}

export function useSettingsDefaults() {
  return useQuery({ queryKey: queryKeys.settingsDefaults, queryFn: settingsApi.getDefaults, staleTime: Infinity });
}

export function useProjectPreferences(id: string | undefined) {
  return useQuery({
    queryKey: queryKeys.projectPreferences(id ?? ''),
    queryFn: () => projectsApi.getPreferences(id!),
    enabled: Boolean(id),
    staleTime: 60_000,
  });
}

/** The global preferences with a project's overrides over them. */
export function useEffectivePreferences(projectId: string | undefined) {
  const global = useGlobalPreferences();
  const project = useProjectPreferences(projectId);
  const overrides = project.data?.preferences;
  const hasOverrides = isRecord(overrides) && Object.keys(overrides).length > 0;
  return {
    preferences: hasOverrides ? mergePreferences(global.preferences, overrides) : global.preferences,
    usesProjectOverrides: project.data?.uses_project_overrides === true,
  };
}

/** Writes a value into the cached settings without a request. */
export function setCachedPreference(client: QueryClient, key: string, value: unknown): void {
  client.setQueryData<SettingsSnapshot>(queryKeys.settings, (old) =>
    old ? { ...old, preferences: { ...(old.preferences ?? {}), [key]: value } } : old,
  );
}
