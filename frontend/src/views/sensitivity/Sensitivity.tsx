// The Sensitivity page: the project's sensitivity job, stopping it while it runs, and the
// result of the last finished one.
import './sensitivity.css';

import { Alert, Button, Group, Loader, Paper, Text, Title } from '@mantine/core';
import { useParams } from 'react-router';

import { type SensitivityProgress } from '../../api/calibration';
import { useSensitivityProgress } from '../../api/calibrationQueries';
import { ClusterJobs } from '../../components/ClusterJobs';
import { clusterJobs } from '../../components/clusterJobs';
import { agoInWords } from '../../lib/relativeTime';
import { runsAtOnce } from '../calibration/runSlots';
import { useOptionalRunLauncher } from '../workspace/RunLauncherProvider';
import { type SensitivityJob, useOptionalSensitivityJob } from '../workspace/SensitivityJobProvider';
import { SensitivityResults } from './SensitivityResults';

export function Sensitivity() {
  const { projectId = '' } = useParams();
  const launcher = useOptionalRunLauncher();
  const sensitivity = useOptionalSensitivityJob();
  const job = sensitivity?.job ?? null;
  const progress = useSensitivityProgress(projectId, job?.status === 'running');
  const openLauncher = () => launcher?.openLauncher('sensitivity');

  if (!job) {
    return (
      <div className="sensitivity-page">
        <Paper withBorder p="xl" radius="md" className="sensitivity-empty" data-testid="sensitivity-empty">
          <Title order={2} size="h4">
            No sensitivity analysis yet
          </Title>
          <Text size="sm" c="dimmed" mt={4}>
            Start one from the Run menu to rank which parameters move the fit most.
          </Text>
          <Button mt="md" onClick={openLauncher}>
            Set up sensitivity
          </Button>
        </Paper>
      </div>
    );
  }

  const running = job.status === 'running';
  return (
    <div className="sensitivity-page" data-testid="sensitivity-page">
      <Paper withBorder p="md" radius="md" data-testid="sensitivity-analysis">
        <Group justify="space-between" align="flex-start" wrap="nowrap" mb="sm">
          <div>
            <Title order={3} size="h5">
              Analysis
            </Title>
            <Text size="xs" c="dimmed" data-testid="sensitivity-summary">
              {job.summary}
            </Text>
          </div>
          {running ? (
            <Button size="xs" variant="default" color="red" onClick={() => void sensitivity?.stop()} disabled={job.stopping === true}>
              {job.stopping ? 'Stopping…' : 'Stop'}
            </Button>
          ) : (
            <Button size="xs" variant="light" onClick={openLauncher}>
              New analysis
            </Button>
          )}
        </Group>
        <Group justify="space-between" wrap="nowrap">
          <div>
            <Text size="xs" c="dimmed">
              State
            </Text>
            <Text size="xs" c="dimmed" data-testid="sensitivity-progress">
              {stateTime(job, running ? progress.data : undefined)}
            </Text>
          </div>
          <Group gap={6} wrap="nowrap" data-testid="sensitivity-state">
            {running && <Loader size={14} />}
            <Text size="sm" fw={500}>
              {running ? (job.stopping ? 'Stopping after the current run' : 'Running') : job.status === 'failed' ? 'Failed' : 'Completed'}
            </Text>
          </Group>
        </Group>
        {running && <ClusterJobs jobs={clusterJobs(progress.data?.cluster_jobs)} testId="sensitivity-cluster-jobs" />}
      </Paper>
      {job.status === 'failed' && job.error && (
        <Alert color="red" data-testid="sensitivity-error">
          {job.error}
        </Alert>
      )}
      {job.status === 'completed' && job.results && <SensitivityResults projectId={projectId} result={job.results} />}
    </div>
  );
}

/** "Started 2 minutes ago · 12 of 24 model runs · 4 runs at once", or "Finished 5 minutes ago". */
export function stateTime(job: SensitivityJob, progress?: SensitivityProgress): string {
  if (job.status === 'running') {
    const ago = agoInWords(job.startedAt);
    const counted = progress?.running === true && typeof progress.total === 'number' && progress.total > 0;
    const runs = counted ? `${progress.finished ?? 0} of ${progress.total} model runs` : `about ${job.estimatedRuns} model runs`;
    const atOnce = counted ? runsAtOnce(progress.in_flight) : null;
    return [ago ? `Started ${ago}` : null, runs, atOnce].filter(Boolean).join(' \u00b7 ');
  }
  const ago = agoInWords(job.finishedAt);
  return ago ? `Finished ${ago}` : '';
}
