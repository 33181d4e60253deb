// Query hooks of the scenario page: the project's batches, shared by the page and the
// activity cards of the results panel, and the project's scenarios.
import { useQuery } from '@tanstack/react-query';

import { isMissingRoute, untilMissing } from './queryClient';
import { scenariosApi } from './scenarios';
import type { ScenarioBatch } from './types';

export const scenarioKeys = {
  batches: (projectId: string) => ['scenario-batches', projectId] as const,
  scenarios: (projectId: string) => ['scenarios', projectId] as const,
  stressTests: (projectId: string) => ['stress-tests', projectId] as const,
  stressTest: (projectId: string, group: string) => ['stress-test', projectId, group] as const,
};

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

/**
 * The project's batches, newest first. A build without the batch routes answers 404: the
 * query then fails once with that error and is not asked again until the page is opened anew.
 */
export function useScenarioBatches(projectId: string, { enabled = true }: { enabled?: boolean } = {}) {
  return useQuery({
    queryKey: scenarioKeys.batches(projectId),
    queryFn: () => scenariosApi.batch.list(projectId),
    enabled: enabled && projectId !== '',
    staleTime: 10_000,
    select: batchesOf,
    ...untilMissing<unknown>(batchPollInterval),
  });
}

/** Whether the batch list is missing from this build (its route answers 404). */
export const batchesMissing = (query: { error: unknown }) => isMissingRoute(query.error);

export interface ScenarioEntry {
  id: string;
  name: string;
  scenario_type?: string;
  status?: string;
  last_run_status?: string | null;
  base_project_id?: string;
  parameters?: Record<string, unknown>;
  [key: string]: unknown;
}

export function scenariosOf(answer: unknown): ScenarioEntry[] {
  const list = Array.isArray(answer) ? answer : (answer as { scenarios?: unknown } | undefined)?.scenarios;
  if (!Array.isArray(list)) return [];
  return list.filter((s): s is ScenarioEntry => typeof s === 'object' && s !== null && typeof (s as ScenarioEntry).id === 'string');
}

/** The project's scenarios, newest first. */
export function useProjectScenarios(projectId: string) {
  return useQuery({
    queryKey: scenarioKeys.scenarios(projectId),
    queryFn: () => scenariosApi.list(projectId),
    staleTime: 10_000,
    select: scenariosOf,
    ...untilMissing(),
  });
}
