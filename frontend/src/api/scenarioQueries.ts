// Query hooks of the scenario views: a project's scenarios, what its model offers the
// builder, and the writes that make the list stale.
import { type QueryClient, useQuery } from '@tanstack/react-query';

import { calibrationKeys } from './calibrationQueries';
import { queryKeys } from './queries';
import { untilMissing } from './queryClient';
import { scenariosApi } from './scenarios';
import { isRecord } from '../lib/storage';

/** A scenario as the scenario routes answer it; only the keys the views read are named. */
export interface Scenario {
  id: string;
  name: string;
  description?: string | null;
  scenario_type: string;
  parameters: unknown;
  base_project_id?: string;
  created_at?: string;
  updated_at?: string;
  status?: string | null;
  last_run_status?: string | null;
  last_run_at?: string | null;
  last_run_summary?: string | null;
  last_error?: string | null;
  ensemble_group?: string | null;
  last_run_inputs?: string[];
  ensemble_member_ids?: string[];
  ensemble_member_count?: number;
  stress_group?: string;
  stress_run_count?: number;
}

/** The scenarios of a list answer; entries without an id or a name are left out. */
export function readScenarios(answer: unknown): Scenario[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((s): s is Scenario => isRecord(s) && typeof s.id === 'string' && typeof s.name === 'string');
}

export const scenarioKeys = {
  list: (projectId: string) => ['scenarios', projectId] as const,
  modelInputs: (projectId: string) => ['scenario-model-inputs', projectId] as const,
};

/** The project's scenarios, newest first; read again every 10 s while one of them runs. */
export function useScenarios(projectId: string) {
  return useQuery({
    queryKey: scenarioKeys.list(projectId),
    queryFn: async () => readScenarios(await scenariosApi.list(projectId)),
    enabled: projectId !== '',
    staleTime: 5_000,
    ...untilMissing<ReturnType<typeof readScenarios>>((data) => ((data ?? []).some((s) => s.status === 'running') ? 10_000 : false)),
  });
}

export interface ModelInputs {
  files: string[];
  subbasins: { id: string; name: string }[];
  simulation: { start: string; end: string; days: number } | null;
  forcing: { start: string; end: string } | null;
  temperature_normals: boolean;
}

function readModelInputs(answer: unknown): ModelInputs {
  const a = (answer ?? {}) as Partial<ModelInputs>;
  return {
    files: Array.isArray(a.files) ? a.files.filter((f): f is string => typeof f === 'string') : [],
    subbasins: Array.isArray(a.subbasins) ? a.subbasins.map((s) => ({ id: String(s?.id ?? ''), name: typeof s?.name === 'string' ? s.name : '' })).filter((s) => s.id !== '') : [],
    simulation: a.simulation && typeof a.simulation.start === 'string' ? a.simulation : null,
    forcing: a.forcing && typeof a.forcing.start === 'string' ? a.forcing : null,
    temperature_normals: a.temperature_normals === true,
  };
}

/** The model's replaceable files, subbasins, periods and normals; asked only when a form needs them. */
export function useModelInputs(projectId: string, enabled: boolean) {
  return useQuery({
    queryKey: scenarioKeys.modelInputs(projectId),
    queryFn: async () => readModelInputs(await scenariosApi.modelInputs(projectId)),
    enabled: enabled && projectId !== '',
    staleTime: 30_000,
    retry: false,
  });
}

/** After a scenario was saved, changed or removed. */
export const refreshScenarios = (client: QueryClient, projectId: string) => client.invalidateQueries({ queryKey: scenarioKeys.list(projectId) });

/** After a scenario was applied: the project's own model files changed too. */
export async function refreshAfterApply(client: QueryClient, projectId: string): Promise<void> {
  await Promise.all([
    refreshScenarios(client, projectId),
    client.invalidateQueries({ queryKey: queryKeys.modelFiles(projectId) }),
    client.invalidateQueries({ queryKey: scenarioKeys.modelInputs(projectId) }),
    client.invalidateQueries({ queryKey: calibrationKeys.parameters(projectId) }),
  ]);
}
