// The Calibration page: one calibration followed live, its convergence and parameters, and
// accepting its best parameters into the project or discarding them.
import './calibration.css';

import { Alert, Anchor, Badge, Button, Group, Loader, Paper, Progress, Select, Stack, Text, Title } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { Link, useParams } from 'react-router';

import { calibrationApi } from '../../api/calibration';
import { useCalibrationHistory } from '../../api/calibrationQueries';
import { errorMessage } from '../../api/client';
import { refreshAfterModelWrite } from '../../api/modelWrites';
import type { CalibrationSession } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { ClusterJobs } from '../../components/ClusterJobs';
import { methodLabel, projectPath } from '../../lib/projectPages';
import { localDateTime, secondsLeft, timeLeftText } from '../../lib/relativeTime';
import { fileList } from '../run/staleResults';
import { useOptionalRunLauncher } from '../workspace/RunLauncherProvider';
import { isLive, parameterText, readHistory, type ShownStatus, STATUS_COLOURS } from './calibration';
import { ConvergenceChart, ParameterEvolutionChart } from './CalibrationCharts';
import { trialsAtOnce } from './runSlots';
import { useShownCalibration } from './useShownCalibration';

const fixed = (v: number | null | undefined, digits: number) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) : '\u2014');

const INTERRUPTED =
  'Calibration was interrupted when the app closed. Calibrations can\u2019t be resumed: the last saved best parameters are below, and a new calibration can start from them once applied.';

function sessionLabel(s: CalibrationSession): string {
  const id = s.calibration_id ?? s.id ?? '';
  const created = typeof s.created_at === 'string' ? new Date(s.created_at) : undefined;
  const when = created && !Number.isNaN(created.getTime()) ? localDateTime(created.getTime()) : id.slice(0, 8);
  return [when, methodLabel(s.algorithm as string | undefined ?? s.method), s.status ?? ''].filter(Boolean).join(' \u00b7 ');
}

export function Calibration() {
  const { projectId = '' } = useParams();
  return <CalibrationPage key={projectId} projectId={projectId} />;
}

function CalibrationPage({ projectId }: { projectId: string }) {
  const launcher = useOptionalRunLauncher();
  const openLauncher = () => launcher?.openLauncher('calibration');
  const { sessions, selected, shown, socketFailed, discard, choose, markApplied } = useShownCalibration(projectId);
  const notify = useNotify();
  const history = useCalibrationHistory(selected);
  const evaluations = useMemo(() => readHistory(history.data), [history.data]);

  if (!selected) {
    return (
      <div className="calibration-page">
        {sessions.isLoading ? (
          <Group gap="xs">
            <Loader size="xs" />
            <Text size="sm">Loading calibrations…</Text>
          </Group>
        ) : (
          <Paper withBorder p="xl" radius="md" className="calibration-empty" data-testid="calibration-empty">
            <Title order={2} size="h4">
              No calibration to show
            </Title>
            <Text size="sm" c="dimmed" mt={4}>
              Start one from the Run menu. Its progress and best parameters appear here.
            </Text>
            <Button mt="md" onClick={openLauncher}>
              Set up calibration
            </Button>
          </Paper>
        )}
      </div>
    );
  }

  const stop = async () => {
    try {
      await calibrationApi.stop(selected);
    } catch (error) {
      notify.error('Failed to stop calibration', errorMessage(error));
    }
  };

  const list = sessions.data ?? [];
  return (
    <div className="calibration-page" data-testid="calibration-page">
      <Notices shown={shown} historyError={history.isError ? errorMessage(history.error) : null} onNew={openLauncher} />
      {socketFailed && shown.status === 'running' && (
        <Alert color="yellow" icon={<IconAlertTriangle size={16} />}>
          Live calibration updates unavailable. Status polling continues every few seconds.
        </Alert>
      )}
      <div className="calibration-grid">
        <StatusCard shown={shown} sessions={list} selected={selected} onChoose={choose} onStop={() => void stop()} onNew={openLauncher} />
        <BestParameters projectId={projectId} id={selected} shown={shown} onApplied={markApplied} onDiscard={discard} />
      </div>
      <Paper withBorder p="md" radius="md">
        <Title order={3} size="h5" mb="xs">
          Convergence
        </Title>
        <ConvergenceChart evaluations={evaluations} objective={shown.objective_function} />
      </Paper>
      {evaluations.some((e) => Object.keys(e.parameters).length > 0) && (
        <Paper withBorder p="md" radius="md">
          <Title order={3} size="h5" mb="xs">
            Parameter evolution
          </Title>
          <ParameterEvolutionChart evaluations={evaluations} objective={shown.objective_function} modes={shown.parameter_modes} />
        </Paper>
      )}
      <Paper withBorder p="md" radius="md">
        <Title order={3} size="h5" mb="xs">
          Recent iterations
        </Title>
        <RecentIterations evaluations={evaluations} />
      </Paper>
    </div>
  );
}

function Notices({ shown, historyError, onNew }: { shown: ShownStatus; historyError: string | null; onNew(): void }) {
  return (
    <>
      {historyError && <Alert color="red">Could not load iteration history: {historyError}</Alert>}
      {shown.status === 'interrupted' && (
        <Alert color="yellow" icon={<IconAlertTriangle size={16} />} data-testid="calibration-interrupted">
          <Text size="sm">{shown.message ?? INTERRUPTED}</Text>
          <Button size="xs" mt="xs" variant="default" onClick={onNew}>
            New calibration
          </Button>
        </Alert>
      )}
      {['failed', 'stopped', 'stopping'].includes(shown.status ?? '') && shown.message && (
        <Alert color={shown.status === 'failed' ? 'red' : 'gray'} data-testid="calibration-message">
          {shown.message}
        </Alert>
      )}
    </>
  );
}

interface StatusCardProps {
  shown: ShownStatus;
  sessions: readonly CalibrationSession[];
  selected: string;
  onChoose(id: string): void;
  onStop(): void;
  onNew(): void;
}

function StatusCard({ shown, sessions, selected, onChoose, onStop, onNew }: StatusCardProps) {
  const label = methodLabel(shown.algorithm ?? undefined);
  const max = shown.max_iterations;
  const modes = Object.entries(shown.parameter_modes);
  // At the pace of the evaluations so far, from when the session was made.
  const startedAt = sessions.find((s) => String(s.calibration_id ?? s.id) === selected)?.created_at;
  const left = shown.status === 'running' ? secondsLeft(startedAt, shown.current_iteration, max) : null;
  const atOnce = isLive(shown.status) ? trialsAtOnce(shown.parallel, shown.current_iteration, max) : null;
  return (
    <Paper withBorder p="md" radius="md" data-testid="calibration-status">
      <Group justify="space-between" mb="sm">
        <Title order={3} size="h5">
          Status
        </Title>
        <Group gap="xs">
          {(shown.status === 'running' || shown.status === 'stopping') && (
            <Button size="xs" variant="default" color="red" onClick={onStop} disabled={shown.status === 'stopping'}>
              Stop
            </Button>
          )}
          <Button size="xs" variant="light" onClick={onNew}>
            New calibration
          </Button>
        </Group>
      </Group>
      {sessions.length > 1 && (
        <Select
          size="xs"
          label="Session"
          mb="sm"
          value={selected}
          allowDeselect={false}
          data={sessions.map((s) => ({ value: String(s.calibration_id ?? s.id), label: sessionLabel(s) }))}
          onChange={(v) => v && onChoose(v)}
        />
      )}
      <Stack gap="xs">
        <div>
          <Group justify="space-between">
            <Text size="xs" c="dimmed">
              Progress
            </Text>
            <Text size="xs" data-testid="calibration-progress">
              {label ? `${label} \u00b7 ` : ''}
              {shown.current_iteration}/{max} evaluations
              {atOnce ? ` \u00b7 ${atOnce}` : ''}
            </Text>
          </Group>
          {left !== null && (
            <Text size="xs" c="dimmed" ta="right" data-testid="calibration-time-left">
              {timeLeftText(left)}
            </Text>
          )}
          <Progress value={max > 0 ? Math.min(100, (shown.current_iteration / max) * 100) : 0} size="sm" mt={4} />
        </div>
        {shown.gauge && (
          <Group justify="space-between">
            <Text size="xs" c="dimmed">
              Scores
            </Text>
            <Text size="xs" data-testid="calibration-gauge">
              {shown.objective_function ?? 'NSE'} at {shown.gauge}
            </Text>
          </Group>
        )}
        <Group justify="space-between">
          <Text size="xs" c="dimmed">
            State
          </Text>
          <Badge variant="light" color={shown.status ? (STATUS_COLOURS[shown.status] ?? 'gray') : 'gray'} data-testid="calibration-state">
            {shown.status ?? 'Loading'}
          </Badge>
        </Group>
        {shown.seed !== null && (
          <Group justify="space-between" title="Start a calibration with this seed, the same settings and the same run limit to get the same trials again.">
            <Text size="xs" c="dimmed">
              Seed
            </Text>
            <Text size="xs" ff="monospace" data-testid="calibration-seed-shown">
              {shown.seed}
            </Text>
          </Group>
        )}
        <Group justify="space-between" title="Score before calibrating, with the parameters as they are in the project.">
          <Text size="xs" c="dimmed">
            Current model
          </Text>
          <Text size="sm">{fixed(shown.baseline_objective, 4)}</Text>
        </Group>
        <Group justify="space-between">
          <Text size="xs" c="dimmed">
            Best objective
          </Text>
          <Text size="sm" fw={600} data-testid="calibration-best">
            {fixed(shown.best_objective, 4)}
          </Text>
        </Group>
        {modes.map(([name, n]) => {
          return (
            <div key={name}>
              <Group justify="space-between">
                <Text size="xs" ff="monospace">
                  {name}
                </Text>
                <Badge size="xs" variant="outline">
                  {n.mode === 'shift' ? 'One offset' : 'One factor'}
                </Badge>
              </Group>
              <Text size="xs" c="dimmed">
                {n.description}
              </Text>
            </div>
          );
        })}
      </Stack>
      {isLive(shown.status) && <ClusterJobs jobs={shown.cluster_jobs} testId="calibration-cluster-jobs" />}
    </Paper>
  );
}

interface BestProps {
  projectId: string;
  id: string;
  shown: ShownStatus;
  onApplied(): void;
  onDiscard(): void;
}

function BestParameters({ projectId, id, shown, onApplied, onDiscard }: BestProps) {
  const notify = useNotify();
  const client = useQueryClient();
  const [previewOpen, setPreviewOpen] = useState(false);
  const [applying, setApplying] = useState(false);
  // The files this view's apply wrote, as the server named them.
  const [written, setWritten] = useState<string[] | null>(null);
  const best = shown.best_parameters;
  if (!best) return <div />;
  const applied = shown.parameters_applied;
  const notBetter = !isLive(shown.status) && shown.improved_over_baseline === false && !applied;
  const target = written && written.length > 0 ? fileList(written) : (shown.rvp_file ?? 'the project RVP');
  const description = applied ? `Written to ${target}.` : `Not written until you confirm${shown.rvp_file ? ` \u00b7 ${shown.rvp_file}` : ''}.`;

  const apply = async () => {
    setApplying(true);
    try {
      const answer = await calibrationApi.apply(id);
      setWritten(answer?.changed_files ?? null);
      onApplied();
      void refreshAfterModelWrite(client, projectId);
      setPreviewOpen(false);
      notify.success('Accepted calibrated parameters', answer?.message ?? 'Project RVP file was updated.');
    } catch (error) {
      notify.error('Failed to apply parameters', errorMessage(error));
    } finally {
      setApplying(false);
    }
  };
  const discard = () => {
    onDiscard();
    notify.info('Calibration results discarded', 'Your project RVP file was not changed.');
  };

  return (
    <Paper withBorder p="md" radius="md" data-testid="calibration-best-parameters">
      <Title order={3} size="h5">
        Best parameters
      </Title>
      <Text size="xs" c="dimmed" mb="sm" data-testid="calibration-written">
        {description}
      </Text>
      {notBetter && (
        <Alert color="yellow" mb="sm" p="xs">
          <Text size="xs">
            The best result ({fixed(shown.best_objective, 4)}) is no better than your current model ({fixed(shown.baseline_objective, 4)}). Keep your current parameters, or try
            other parameters or wider ranges.
          </Text>
        </Alert>
      )}
      <Stack gap={2} mb="sm">
        {Object.entries(best).map(([name, value]) => (
          <Group key={name} justify="space-between" wrap="nowrap">
            <Text size="sm" ff="monospace" truncate>
              {name}
            </Text>
            <Text size="sm">{fixed(value, 4)}</Text>
          </Group>
        ))}
      </Stack>
      <Group gap="xs">
        <Button size="xs" variant="default" onClick={discard} disabled={applied}>
          Discard
        </Button>
        {applied ? (
          <Anchor component={Link} to={projectPath(projectId, '/run')} size="sm">
            Run model
          </Anchor>
        ) : (
          <Button size="xs" variant={notBetter ? 'default' : 'filled'} onClick={() => setPreviewOpen((o) => !o)} disabled={isLive(shown.status) || applying} loading={applying}>
            {applying ? 'Accepting…' : previewOpen ? 'Hide preview' : notBetter ? 'Review anyway' : 'Review and accept'}
          </Button>
        )}
      </Group>
      {previewOpen && !applied && (
        <Paper withBorder p="sm" mt="sm" radius="sm" className="calibration-preview" data-testid="calibration-preview">
          <Text size="sm" fw={600}>
            Review calibrated parameter write
          </Text>
          <Text size="xs" c="dimmed">
            Confirm before writing calibrated values into the project RVP file.
          </Text>
          <Text size="xs" mt="xs">
            Calibration apply · {shown.rvp_file ?? 'project RVP file'}
          </Text>
          <Stack gap={0} my="xs">
            {Object.entries(best).map(([name, value]) => (
              <Text key={name} size="xs" ff="monospace">
                {name} = {fixed(value, 6)}
              </Text>
            ))}
          </Stack>
          <Button size="xs" onClick={() => void apply()} loading={applying}>
            Confirm apply to project RVP
          </Button>
        </Paper>
      )}
    </Paper>
  );
}

function RecentIterations({ evaluations }: { evaluations: ReturnType<typeof readHistory> }) {
  if (evaluations.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        Waiting for evaluations…
      </Text>
    );
  }
  const latest = evaluations.slice(-20).reverse();
  return (
    <table className="calibration-iterations" data-testid="calibration-iterations">
      <thead>
        <tr>
          <th>Run</th>
          <th>Objective</th>
          <th>Parameters</th>
        </tr>
      </thead>
      <tbody>
        {latest.map((e) => (
          <tr key={e.iteration}>
            <td>{e.iteration}</td>
            <td>{fixed(e.objective, 6)}</td>
            <td>{parameterText(e.parameters)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
