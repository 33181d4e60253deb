// Batches: the project's batch runs, newest first, with their jobs and Cancel, and a new batch
// started from the selected scenarios.
import { Accordion, Alert, Badge, Button, Group, Progress, SegmentedControl, Stack, Table, Text, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { isLiveBatch, scenarioKeys, useScenarioBatches } from '../../api/scenarioQueries';
import { scenariosApi } from '../../api/scenarios';
import type { ScenarioBatch } from '../../api/types';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { returnFocus } from '../../app/focusReturn';
import { datesInText } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime } from '../../lib/relativeTime';
import { UnreadableEntry } from '../../components/UnreadableEntry';
import { olderJobsNote } from './baselineState';
import { OtherFilesNote } from './OtherFilesNote';
import { Failure, Section } from './parts';
import { useRunBatch } from './scenarioActions';
import { ScenarioPicker } from './ScenarioPicker';
import { batchEstimate, DEFAULT_CONCURRENT, durationText, jobsOf, MAX_CONCURRENT, MIN_CONCURRENT, progressText, statusColor, statusLabel, timeLeftText } from './scenarioViews';

const CONCURRENCY = Array.from({ length: MAX_CONCURRENT - MIN_CONCURRENT + 1 }, (_, i) => String(MIN_CONCURRENT + i));

export function BatchesView({ projectId, selected, onSelect }: { projectId: string; selected: string[]; onSelect(ids: string[]): void }) {
  const batches = useScenarioBatches(projectId);
  const readable = (batches.data ?? []).filter((b) => b.error === undefined);
  const unreadable = (batches.data ?? []).filter((b) => b.error !== undefined);
  return (
    <Stack gap="md" data-testid="batches-view">
      <NewBatch projectId={projectId} selected={selected} onSelect={onSelect} />
      <Section title="Batches" testId="batch-list">
        {batches.isPending && (
          <Text size="sm" c="dimmed">
            Loading batches…
          </Text>
        )}
        {batches.error ? <Failure title="Could not load the batches" text={errorMessage(batches.error)} /> : null}
        {batches.data?.length === 0 && (
          <Text size="sm" c="dimmed" data-testid="no-batches">
            No batches yet. Pick scenarios above and start one.
          </Text>
        )}
        {readable.length > 0 && (
          <Accordion multiple defaultValue={[readable[0]!.batch_id]} variant="separated" chevronPosition="left">
            {readable.map((batch) => (
              <BatchItem key={batch.batch_id} batch={batch} projectId={projectId} />
            ))}
          </Accordion>
        )}
        {unreadable.length > 0 && (
          <div role="list" aria-label="Batches that cannot be read">
            {unreadable.map((batch) => (
              <UnreadableEntry key={batch.batch_id} name={batch.batch_id} error={batch.error ?? ''} what="batch" />
            ))}
          </div>
        )}
      </Section>
    </Stack>
  );
}

function NewBatch({ projectId, selected, onSelect }: { projectId: string; selected: string[]; onSelect(ids: string[]): void }) {
  const [name, setName] = useState('');
  const [concurrent, setConcurrent] = useState(String(DEFAULT_CONCURRENT));
  const picked = selected;
  const runButton = useRef<HTMLButtonElement>(null);
  const start = useRunBatch(projectId, {
    onStarted: () => setName(''),
    // The button is disabled while the batch starts, which drops the focus to the body.
    onSettled: () => returnFocus(runButton.current),
  });
  const hint = picked.length === 0 ? 'Pick at least one scenario to run.' : undefined;
  return (
    <Section title="New batch" testId="new-batch">
      {/* Not a form: Enter in the picker or the name only picks or types; Raven runs from the button alone. */}
      <div>
        <Stack gap="sm">
          <ScenarioPicker projectId={projectId} label="Scenarios" description="One run of Raven each, on a copy of the model." value={picked} onChange={onSelect} />
          <Group align="flex-end" gap="md" wrap="wrap">
            <TextInput
              label="Name"
              placeholder="Batch and the date and time"
              description="Left empty, the batch is named after when it started."
              value={name}
              onChange={(e) => setName(e.currentTarget.value)}
              maw={360}
              style={{ flex: 1 }}
            />
            <div>
              <Text size="sm" fw={500} id="batch-concurrency-label">
                Runs at once
              </Text>
              <SegmentedControl aria-labelledby="batch-concurrency-label" data={CONCURRENCY} value={concurrent} onChange={setConcurrent} />
            </div>
            <Button ref={runButton} disabled={picked.length === 0} loading={start.isPending} onClick={() => start.mutate({ name: name.trim(), scenario_ids: picked, max_concurrent: Number(concurrent) })}>
              Run batch
            </Button>
          </Group>
          {hint && (
            <Text size="xs" c="dimmed">
              {hint}
            </Text>
          )}
        </Stack>
      </div>
    </Section>
  );
}

function BatchItem({ batch, projectId }: { batch: ScenarioBatch; projectId: string }) {
  const client = useQueryClient();
  const confirm = useConfirm();
  const notify = useNotify();
  const formats = useDateFormats();
  // An automatic name carries its day ("Batch 2026-12-25 08:00"): shown in the user's format.
  const name = batch.name === undefined ? undefined : datesInText(batch.name, formats);
  const live = isLiveBatch(batch);
  // A live batch's bar and time left move with the clock between the polls.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!live) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [live]);
  const estimate = live ? batchEstimate(batch, now) : null;
  const cancel = useMutation({
    mutationFn: () => scenariosApi.batch.cancel(batch.batch_id),
    onSuccess: () => {
      notify.info('Cancelling the batch', 'Running scenarios are stopped; waiting ones will not start.');
      void client.invalidateQueries({ queryKey: scenarioKeys.batches(projectId) });
    },
    // A batch that ended meanwhile is "not found or not running": said by its name, not its id.
    onError: (error) => notify.error('Could not cancel the batch', errorMessage(error).replace(`Batch ${batch.batch_id}`, `“${name ?? 'This batch'}”`)),
  });
  const askCancel = async () => {
    const sure = await confirm({
      title: `Cancel “${name ?? 'this batch'}”?`,
      description: 'Running scenarios are stopped and waiting ones are not started. Scenarios that already finished keep their results.',
      confirmLabel: 'Cancel batch',
      cancelLabel: 'Keep running',
      destructive: true,
    });
    if (sure) cancel.mutate();
  };
  const jobs = jobsOf(batch);
  // Each scenario once: a scenario may have run in several jobs of the batch.
  const older = jobs.filter((j, i) => j.model_files_now === 'other' && jobs.findIndex((k) => k.scenario_id === j.scenario_id) === i);
  return (
    <Accordion.Item value={batch.batch_id} data-testid="batch" data-batch-id={batch.batch_id} data-status={batch.status}>
      <Accordion.Control aria-label={`${name ?? 'Batch'}, ${statusLabel(batch.status)}, ${progressText(batch)} finished`}>
        <Group justify="space-between" wrap="nowrap" gap="sm">
          <Stack gap={2} style={{ minWidth: 0, flex: 1 }}>
            <Group gap="xs" wrap="nowrap">
              <Text fw={600} size="sm" truncate>
                {name ?? batch.batch_id}
              </Text>
              <Badge size="sm" variant="light" color={statusColor(batch.status)} data-testid="batch-status">
                {statusLabel(batch.status)}
              </Badge>
            </Group>
            <Text size="xs" c="dimmed" data-testid="batch-progress-text">
              {progressText(batch)} finished
              {batch.cancelled_jobs ? ` · ${batch.cancelled_jobs} cancelled` : ''}
              {batch.failed_jobs ? ` · ${batch.failed_jobs} failed` : ''} · started {localDateTime(batch.start_time ?? undefined, formats) || '—'} · {durationText(batch.duration_seconds)}
              {estimate?.secondsLeft != null ? ` · ${timeLeftText(estimate.secondsLeft)}` : ''}
            </Text>
            <Progress value={estimate ? estimate.percent : Number(batch.progress ?? 0)} size="sm" aria-hidden color={statusColor(batch.status)} animated={live} transitionDuration={900} />
          </Stack>
        </Group>
      </Accordion.Control>
      <Accordion.Panel>
        <Stack gap="sm">
          <Group justify="space-between">
            <Text size="xs" c="dimmed">
              {batch.max_concurrent ?? DEFAULT_CONCURRENT} at a time{batch.description ? ` · ${batch.description}` : ''}
            </Text>
            {live && (
              <Button size="xs" color="red" variant="light" onClick={() => void askCancel()} loading={cancel.isPending}>
                Cancel batch
              </Button>
            )}
          </Group>
          {batch.model_files_note && (
            <Alert color="orange" variant="light" p="xs" data-testid="batch-model-files-note">
              <Text size="sm">{batch.model_files_note}</Text>
            </Alert>
          )}
          <OtherFilesNote projectId={projectId} note={olderJobsNote(older.map((j) => j.scenario_name || j.scenario_id))} scenarioIds={older.map((j) => j.scenario_id)} />
          <Table.ScrollContainer minWidth={560}>
            <Table fz="sm" striped data-testid="job-table">
              <Table.Thead>
                <Table.Tr>
                  <Table.Th scope="col">Scenario</Table.Th>
                  <Table.Th scope="col">Status</Table.Th>
                  <Table.Th scope="col">Started</Table.Th>
                  <Table.Th scope="col">Duration</Table.Th>
                  <Table.Th scope="col">Error</Table.Th>
                </Table.Tr>
              </Table.Thead>
              <Table.Tbody>
                {jobs.map((job) => (
                  <Table.Tr key={job.job_id} data-testid="job" data-status={job.status}>
                    <Table.Td>
                      {job.scenario_name || job.scenario_id}
                      {job.model_files_now === 'other' && (
                        <Badge size="xs" variant="light" color="orange" ml={6} data-testid="job-other-files" title="This run was made on other model files than the model has now.">
                          Other model files
                        </Badge>
                      )}
                    </Table.Td>
                    <Table.Td>
                      <Badge size="sm" variant="light" color={statusColor(job.status)}>
                        {statusLabel(job.status)}
                      </Badge>
                      {job.cluster_job_id && (
                        <Text size="xs" c="dimmed" data-testid="job-cluster">
                          Job {job.cluster_job_id}
                          {job.cluster_state ? ` \u00b7 ${job.cluster_state}` : ''}
                        </Text>
                      )}
                    </Table.Td>
                    <Table.Td>{localDateTime(job.start_time ?? undefined, formats) || '—'}</Table.Td>
                    <Table.Td>{durationText(job.duration_seconds)}</Table.Td>
                    <Table.Td>
                      <Text size="sm" c={job.error_message ? 'red' : 'dimmed'} style={{ whiteSpace: 'pre-wrap' }}>
                        {job.error_message ? datesInText(job.error_message, formats) : '—'}
                      </Text>
                    </Table.Td>
                  </Table.Tr>
                ))}
              </Table.Tbody>
            </Table>
          </Table.ScrollContainer>
        </Stack>
      </Accordion.Panel>
    </Accordion.Item>
  );
}
