import { Group, Text } from '@mantine/core';
import { Link } from 'react-router';

import type { ExecutionRecord } from '../../api/types';
import { projectPath } from '../../lib/projectPages';
import { agoInWords } from '../../lib/relativeTime';

/** KGE of the newest run history entries, and its change against the previous run. */
export function kgeTrend(history: unknown): { value: number | null; change: number | null } {
  const entries = Array.isArray(history) ? history : ((history as { runs?: unknown; history?: unknown } | undefined)?.runs ?? (history as { history?: unknown } | undefined)?.history);
  const list = Array.isArray(entries) ? entries : [];
  const kge = (entry: unknown): number | null => {
    const metrics = (entry as { metrics?: unknown } | undefined)?.metrics;
    if (metrics && typeof metrics === 'object' && !Array.isArray(metrics) && typeof (metrics as Record<string, unknown>).KGE === 'number') {
      return (metrics as Record<string, number>).KGE!;
    }
    if (Array.isArray(metrics)) {
      const found = metrics.find((m) => (m as { name?: string }).name === 'KGE') as { value?: unknown } | undefined;
      return typeof found?.value === 'number' ? found.value : null;
    }
    return null;
  };
  const value = kge(list[0]);
  const before = kge(list[1]);
  const change = value !== null && before !== null && Math.abs(value - before) >= 0.005 ? value - before : null;
  return { value, change };
}

export function LatestRunCard({ projectId, latest, history }: { projectId: string; latest: ExecutionRecord | undefined; history: unknown }) {
  if (!latest) {
    return (
      <div className="panel-card panel-card-static">
        <Text size="xs" c="dimmed">
          Run the model to see its fit here.
        </Text>
      </div>
    );
  }
  const when = agoInWords(latest.finished_at ?? latest.completed_at ?? latest.started_at ?? undefined);
  if (latest.status === 'failed') {
    return (
      <Link to={projectPath(projectId, '/run')} className="panel-card" data-failed>
        <div className="panel-card-text">
          <Text size="sm" fw={600} c="red">
            Last run failed
          </Text>
          <Text size="xs" c="dimmed" lineClamp={2}>
            {latest.message || latest.error || 'Open Runs for the first Raven error.'}
          </Text>
          <Text size="xs" c="dimmed">
            {when}
          </Text>
        </div>
      </Link>
    );
  }
  const { value, change } = kgeTrend(history);
  return (
    <Link to={projectPath(projectId, '/results')} className="panel-card">
      <div className="panel-card-text">
        <Text size="xs" c="dimmed">
          Latest run · {when}
        </Text>
        <Group gap={6} align="baseline">
          <Text size="xs" fw={600}>
            KGE
          </Text>
          <Text size="lg" fw={700}>
            {value === null ? '—' : value.toFixed(2)}
          </Text>
          {change !== null && (
            <Text size="xs" c={change > 0 ? 'teal' : 'red'}>
              {change > 0 ? '▲' : '▼'} {Math.abs(change).toFixed(2)}
            </Text>
          )}
        </Group>
      </div>
    </Link>
  );
}
