// Query hooks of the scenario page: a project's scenarios, what its model offers the
// builder, the writes that make the list stale, and the project's batches, shared by the
// page and the activity cards of the results panel.
import { type QueryClient, useQuery } from '@tanstack/react-query';

import { refreshAfterModelWrite } from './modelWrites';
import { pollUnlessFailed } from './queryClient';
import { type ClassChange, type ModelInputsAnswer, scenariosApi } from './scenarios';
import type { Scenario, ScenarioBatch, ScenarioListEntry, UnreadableScenario } from './types';

export type { Scenario } from './types';

export const scenarioKeys = {
  list: (projectId: string) => ['scenarios', projectId] as const,
  modelInputs: (projectId: string) => ['scenario-model-inputs', projectId] as const,
  batches: (projectId: string) => ['scenario-batches', projectId] as const,
  stressTests: (projectId: string) => ['stress-tests', projectId] as const,
  stressTest: (projectId: string, group: string) => ['stress-test', projectId, group] as const,
  /** Every surface of the project's stress tests, whatever gauge and baseline they were read for. */
  stressTestSurfaces: (projectId: string) => ['stress-test', projectId] as const,
  stressTestSurface: (projectId: string, group: string, gauge: string | null, runs: number) => ['stress-test', projectId, group, gauge, runs] as const,
  /** A comparison names its scenarios, not its project. */
  comparisons: ['scenario-compare'] as const,
  comparison: (scenarioIds: readonly string[], metrics: readonly string[], gauge: string | null, runs: number) => ['scenario-compare', scenarioIds, metrics, gauge, runs] as const,
  spreads: (projectId: string) => ['ensemble-spread', projectId] as const,
  spread: (projectId: string, scenarioIds: readonly string[], gauge: string | null) => ['ensemble-spread', projectId, scenarioIds, gauge] as const,
};

const isUnreadable = (entry: ScenarioListEntry): entry is UnreadableScenario => 'error' in entry && typeof entry.error === 'string';
/** The list's scenarios, without the records it could not read. */
export const readableScenarios = (entries: readonly ScenarioListEntry[]): Scenario[] => entries.filter((e): e is Scenario => !isUnreadable(e));
/** The list's records that could not be read, with why. */
export const unreadableScenarios = (entries: readonly ScenarioListEntry[]): UnreadableScenario[] => entries.filter(isUnreadable);

function scenarioListQuery(projectId: string) {
  return {
    queryKey: scenarioKeys.list(projectId),
    queryFn: () => scenariosApi.list(projectId),
    enabled: projectId !== '',
    staleTime: 5_000,
    ...pollUnlessFailed<ScenarioListEntry[]>((data) => (readableScenarios(data ?? []).some((s) => s.status === 'running') ? 10_000 : false)),
  };
}

/** The project's scenarios, newest first; read again every 10 s while one of them runs. */
export function useScenarios(projectId: string) {
  return useQuery({ ...scenarioListQuery(projectId), select: readableScenarios });
}

/** The project's scenario records that could not be read, from the same answer. */
export function useUnreadableScenarios(projectId: string) {
  return useQuery({ ...scenarioListQuery(projectId), select: unreadableScenarios });
}

/** The model inputs as the builder's forms read them. */
export type ModelInputs = Omit<ModelInputsAnswer, 'subbasins' | 'land_use_changes'> & {
  /** `withdrawalNote`: why a withdrawal there can't have its delivery summarised, or null. */
  subbasins: { id: string; name: string; withdrawalNote: string | null }[];
  /** By trend ("urbanization", "de-urbanization", "deforestation", "reforestation", "agriculture", "agriculture reduction"); null where the model has no class to move HRUs to. */
  landUseChanges: Record<string, ClassChange[] | null>;
};

function readModelInputs(a: ModelInputsAnswer): ModelInputs {
  return {
    files: a.files,
    subbasins: a.subbasins.map((s) => ({ id: s.id, name: s.name, withdrawalNote: s.withdrawal_note })),
    simulation: a.simulation,
    forcing: a.forcing,
    temperature_normals: a.temperature_normals,
    evaporation_method: a.evaporation_method || null,
    landUseChanges: a.land_use_changes,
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
  await Promise.all([refreshScenarios(client, projectId), refreshAfterModelWrite(client, projectId)]);
}

/** Batches that still have jobs to run. */
export const LIVE_BATCH = ['running', 'pending'];

export const isLiveBatch = (batch: ScenarioBatch) => LIVE_BATCH.includes(batch.status ?? '');

/** The batch list, whatever envelope it comes in; entries without an id are dropped. */
export function batchesOf(answer: unknown): ScenarioBatch[] {
  const list = Array.isArray(answer) ? answer : (answer as { batches?: unknown } | undefined)?.batches;
  if (!Array.isArray(list)) return [];
  return list.filter((b): b is ScenarioBatch => typeof b === 'object' && b !== null && typeof (b as ScenarioBatch).batch_id === 'string');
}

export const BATCH_POLL_LIVE_MS = 5000;
export const BATCH_POLL_IDLE_MS = 15_000;

/** Every 5 s while a batch runs or waits, every 15 s otherwise; not at all before a first answer. */
export function batchPollInterval(answer: unknown): number | false {
  if (answer === undefined) return false;
  return batchesOf(answer).some(isLiveBatch) ? BATCH_POLL_LIVE_MS : BATCH_POLL_IDLE_MS;
}

/** The project's batches, newest first; polled while one is live, slowly once the list failed. */
export function useScenarioBatches(projectId: string, { enabled = true }: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: scenarioKeys.batches(projectId),
    queryFn: () => scenariosApi.batch.list(projectId),
    enabled: enabled && projectId !== '',
    staleTime: 10_000,
    select: batchesOf,
    ...pollUnlessFailed<unknown>(batchPollInterval),
  });
}
