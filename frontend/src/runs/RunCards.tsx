// The run cards of the results panel: the activity card of a run in progress, the card of
// the latest run with its KGE, and the text of the panel's "Runs" link.
import { Group, Loader, Progress, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { Link } from 'react-router';

import { queryKeys } from '../api/queries';
import { resultsApi } from '../api/results';
import { projectPath } from '../lib/projectPages';
import { agoInWords, runSecondsLeft, timeLeftText } from '../lib/relativeTime';
import { failedRunText, kgeFigure, runsLinkText } from './cardText';
import { useProjectRun } from './ProjectRunProvider';
import { percentOf } from './runMessages';

export function RunActivityCard({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const percent = percentOf(run.current?.progress);
  const left = runSecondsLeft(run.current?.started_at, run.current?.progress);
  return (
    <Link to={projectPath(projectId, '/run')} className="panel-card" data-testid="run-activity-card">
      <div className="panel-card-text">
        <Text size="sm" fw={500} truncate>
          Running model
        </Text>
        <Text size="xs" c="dimmed">
          {percent > 0 ? `${percent}%` : ''}
          {left != null ? ` · ${timeLeftText(left)}` : ''}
        </Text>
        <Progress value={percent} size="xs" mt={4} />
      </div>
    </Link>
  );
}

export function LatestRunCard({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const latest = run.latest;
  const history = useQuery({
    queryKey: queryKeys.recentRuns(projectId, 2),
    queryFn: () => resultsApi.getRunHistory(projectId, 2),
    enabled: latest?.status === 'completed',
    staleTime: 30_000,
    retry: false,
  });
  if (!latest) {
    return (
      <div className="panel-card panel-card-static">
        <Text size="xs" c="dimmed">
          Run the model to see its fit here.
        </Text>
      </div>
    );
  }
  if (latest.status === 'failed') {
    return (
      <Link to={projectPath(projectId, '/run')} className="panel-card" data-failed data-testid="latest-run-card">
        <div className="panel-card-text">
          <Text size="sm" fw={600} c="red">
            Last run failed
          </Text>
          <Text size="xs" c="dimmed" lineClamp={2}>
            {failedRunText(latest)}
          </Text>
        </div>
      </Link>
    );
  }
  const when = agoInWords(latest.completed_at ?? latest.started_at ?? latest.created_at);
  const kge = kgeFigure(latest.status === 'completed' ? history.data?.runs?.[0] : undefined);
  return (
    <Link to={projectPath(projectId, '/results')} className="panel-card" data-testid="latest-run-card">
      <div className="panel-card-text">
        <Text size="xs" c="dimmed">
          Latest run{when ? ` · ${when}` : ''}
        </Text>
        <Group gap={6} align="baseline">
          <Text size="xs" fw={600}>
            KGE
          </Text>
          <Text size="lg" fw={700}>
            {kge.value}
          </Text>
          {kge.change && (
            <Text size="xs" c={kge.change.up ? 'teal' : 'red'}>
              {kge.change.up ? '▲' : '▼'} {kge.change.size}
            </Text>
          )}
        </Group>
      </div>
    </Link>
  );
}

/** The "Runs" link's text, with a spinner while a run is in progress. */
export function RunsLinkText() {
  const run = useProjectRun();
  return run.inProgress ? <Loader size={10} /> : <>{runsLinkText(run.runs)}</>;
}
