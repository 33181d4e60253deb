// The scenario actions more than one view offers, each written once: run scenarios as a
// batch, delete a stress test, duplicate a scenario. Each says what happened in the same
// words and refreshes the same lists from wherever it is started.
import { useMutation, useQueryClient } from '@tanstack/react-query';

import { errorMessage } from '../../api/client';
import { refreshScenarios, type Scenario, scenarioKeys } from '../../api/scenarioQueries';
import { type BatchCreate, scenariosApi } from '../../api/scenarios';
import type { ScenarioBatch } from '../../api/types';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { focusWhenRemoved } from '../../app/focusReturn';
import { type DateFormats, datesInText } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { runListKey } from '../../runs/ProjectRunProvider';

const quoted = (name: string) => `\u201c${name}\u201d`;

/** What a batch runs, or how to learn it when the scenarios are read first (a stress test's runs). */
export type BatchRequest = BatchCreate | (() => Promise<BatchCreate>);

/** "“Warm” runs 3 scenarios. Follow it under Batches." */
export function batchStartedText(batch: Pick<ScenarioBatch, 'name' | 'baseline_run'>, request: BatchCreate, formats: DateFormats): string {
  const count = request.scenario_ids.length;
  const started = `${quoted(datesInText(batch.name ?? request.name, formats))} runs ${count === 1 ? 'one scenario' : `${count} scenarios`}. Follow it under Batches.`;
  const baseline = batch.baseline_run;
  if (!baseline) return started;
  const why = baseline.reason === 'missing' ? 'the project had no run of its own' : 'the project’s last run was older than its model files';
  if (!baseline.execution_id) return `${started} The baseline could not run beside it (${baseline.error ?? 'no reason given'}), and ${why}: run the project before comparing.`;
  return `${started} The baseline runs beside it on the same files, as ${why}.`;
}

/**
 * Starts a batch of the project's scenarios. `onStarted` is told the batch; `onSettled` runs
 * after either outcome (to give the focus back to a button that was disabled meanwhile).
 */
export function useRunBatch(projectId: string, { onStarted, onSettled }: { onStarted?(batch: ScenarioBatch): void; onSettled?(): void } = {}) {
  const client = useQueryClient();
  const notify = useNotify();
  const formats = useDateFormats();
  return useMutation({
    mutationFn: async (request: BatchRequest) => {
      const body = typeof request === 'function' ? await request() : request;
      return { batch: await scenariosApi.batch.create(body), body };
    },
    onSuccess: ({ batch, body }) => {
      notify.success('Batch started', batchStartedText(batch, body, formats));
      void client.invalidateQueries({ queryKey: scenarioKeys.batches(projectId) });
      // The baseline started beside the jobs is a project run: the run state follows it.
      if (batch.baseline_run?.execution_id) void client.invalidateQueries({ queryKey: runListKey(projectId) });
      onStarted?.(batch);
    },
    onError: (error) => notify.error('Could not start the batch', errorMessage(error)),
    onSettled: () => {
      // Its scenarios are "running" now, or the list learns why they could not be.
      void refreshScenarios(client, projectId);
      onSettled?.();
    },
  });
}

export interface StressTestToDelete {
  /** The stress group id. */
  group: string;
  name: string;
  runs: number;
  /** Told once the stress test is gone, before the lists are read again. */
  onDeleted?(): void;
  /** Where the focus goes once the row whose button asked is gone. */
  focusAfter?: () => HTMLElement | null;
}

/** Asks to confirm, then deletes a stress test with its runs. */
export function useDeleteStressTest(projectId: string) {
  const client = useQueryClient();
  const confirm = useConfirm();
  const notify = useNotify();
  const remove = useMutation({
    mutationFn: (test: StressTestToDelete) => scenariosApi.stressTests.delete(projectId, test.group),
    onSuccess: (_, test) => {
      notify.success('Stress test deleted', `${quoted(test.name)} and its runs are gone.`);
      test.onDeleted?.();
    },
    // The refusal while a member still runs names what to do: cancel its batch first.
    onError: (error) => notify.error('Could not delete the stress test', errorMessage(error)),
    onSettled: () => {
      void client.invalidateQueries({ queryKey: scenarioKeys.stressTests(projectId) });
      void refreshScenarios(client, projectId);
    },
  });
  const ask = async (test: StressTestToDelete) => {
    const opener = document.activeElement;
    const sure = await confirm({ title: `Delete ${quoted(test.name)}?`, description: `Its ${test.runs} runs and their outputs are deleted.`, confirmLabel: 'Delete', destructive: true });
    if (!sure) return;
    if (test.focusAfter) focusWhenRemoved(opener, test.focusAfter);
    remove.mutate(test);
  };
  return { ask, isPending: remove.isPending };
}

/** Copies a scenario into a new draft. */
export function useDuplicateScenario(projectId: string) {
  const client = useQueryClient();
  const notify = useNotify();
  return useMutation({
    mutationFn: (scenario: Scenario) => scenariosApi.duplicate(scenario.id),
    onSuccess: (copy) => notify.success('Scenario duplicated', `${quoted(copy.name)} is a draft you can edit.`),
    onError: (error) => notify.error('Could not duplicate', errorMessage(error)),
    onSettled: () => refreshScenarios(client, projectId),
  });
}
