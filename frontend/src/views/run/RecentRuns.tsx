// The latest five runs of the project, newest first.
import { Anchor, Badge, Group, Loader, Paper, Stack, Text, Title } from '@mantine/core';
import { Link } from 'react-router';

import type { ExecutionView } from '../../api/execution';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { projectPath } from '../../lib/projectPages';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { isActiveStatus } from '../../runs/runMessages';
import { RECENT_COUNT, recentRunsDescription, runTime, statusColour, statusWord } from './recentRuns';

export function RunRow({ run, projectId }: { run: ExecutionView; projectId: string }) {
  const formats = useDateFormats();
  const note = run.error || run.message;
  return (
    <Group gap="sm" wrap="nowrap" className="recent-run" data-testid="recent-run" data-status={run.status}>
      <Badge color={statusColour(run.status)} variant="light" miw={92} style={{ flex: 'none', overflow: 'visible' }}>
        {statusWord(run.status)}
      </Badge>
      <div style={{ flex: 1, minWidth: 0 }}>
        <Text size="sm">{runTime(run, formats)}</Text>
        {note && (
          <Text size="xs" c={run.error ? 'red' : 'dimmed'} lineClamp={2} style={{ overflowWrap: 'anywhere' }}>
            {note}
          </Text>
        )}
        {run.record_error && (
          <Text size="xs" c="orange" style={{ overflowWrap: 'anywhere' }} data-testid="run-record-error">
            {run.record_error}
          </Text>
        )}
      </div>
      {run.status === 'completed' && (
        <Anchor component={Link} to={projectPath(projectId, '/results')} size="sm" style={{ flex: 'none' }}>
          Results
        </Anchor>
      )}
      {isActiveStatus(run.status) && (
        <Group gap={4} wrap="nowrap" style={{ flex: 'none' }}>
          <Loader size={12} />
          <Text size="sm" c="dimmed">
            Active
          </Text>
        </Group>
      )}
    </Group>
  );
}

export function RecentRuns({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  return (
    <Paper withBorder p="md" radius="md" data-testid="recent-runs">
      <Title order={3} size="h5">
        Recent runs
      </Title>
      <Text size="sm" c="dimmed" mb="sm">
        {recentRunsDescription(run.runs.length)}
      </Text>
      {run.runs.length === 0 ? (
        <Text size="sm" c="dimmed">
          No runs yet. Run the model to start the history.
        </Text>
      ) : (
        <Stack gap="xs">
          {run.runs.slice(0, RECENT_COUNT).map((r) => (
            <RunRow key={r.execution_id} run={r} projectId={projectId} />
          ))}
        </Stack>
      )}
    </Paper>
  );
}
