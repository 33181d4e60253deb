// How the last run ended: the completion banner with the health of its output, or the
// failure banner with the first error; above them, a note when the model changed since.
import { Alert, Anchor, Badge, Button, Group, Loader, Stack, Text } from '@mantine/core';
import { IconAlertCircle, IconCircleCheck } from '@tabler/icons-react';
import { Link } from 'react-router';

import { projectPath } from '../../lib/projectPages';
import { type CompletionBanner as Completion, type FailureBanner as Failure, useProjectRun } from '../../runs/ProjectRunProvider';
import { countsColour, ravenLogText } from '../../runs/runHealth';
import { plural } from '../results/texts';
import { StaleRunAlert } from './StaleRunAlert';

export function completionText(banner: Pick<Completion, 'message' | 'warnings'>): string {
  const warnings = banner.warnings && banner.warnings.length > 0 ? ` (${banner.warnings.join('; ')})` : '';
  return `Completed — ${banner.message}${warnings}`;
}

/** The health's first issue, unless the banner's own text already says it. */
export function healthNote(bannerText: string, mainIssues: readonly string[]): string | null {
  const first = mainIssues[0];
  return first && !bannerText.includes(first) ? first : null;
}

export function failureText(banner: Failure): string {
  const head = banner.status === 'failed' ? 'Run failed' : 'Run cancelled';
  return `${head} — ${banner.firstError ?? banner.message}`;
}

function HealthLine({ banner, projectId, text }: { banner: Completion; projectId: string; text: string }) {
  if (banner.healthLoading) {
    return (
      <Group gap={6}>
        <Loader size={12} />
        <Text size="xs" c="dimmed">
          Checking result health…
        </Text>
      </Group>
    );
  }
  const health = banner.health;
  if (!health) return null;
  const note = healthNote(text, health.mainIssues);
  return (
    <Stack gap={4} data-testid="run-health">
      <Group gap="xs">
        <Badge color={countsColour(health.errorCount, health.warningCount)} variant="light">
          Tolvane QA: {plural(health.errorCount, 'error', 'errors')} · {plural(health.warningCount, 'warning', 'warnings')}
        </Badge>
        {health.ravenLog && (
          <Badge color="gray" variant="light">
            Raven log: {ravenLogText(health.ravenLog.message)}
          </Badge>
        )}
        <Anchor component={Link} to={projectPath(projectId, '/results/diagnostics')} size="sm">
          Open diagnostics
        </Anchor>
      </Group>
      {note && (
        <Text size="xs" c="dimmed">
          {note}
        </Text>
      )}
    </Stack>
  );
}

export function RunBanners({ projectId }: { projectId: string }) {
  return (
    <>
      <StaleRunAlert projectId={projectId} of="results" />
      <LastRunBanner projectId={projectId} />
    </>
  );
}

function LastRunBanner({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const againDisabled = run.disabled || run.inProgress;
  if (run.completion) {
    return (
      <Alert color="teal" variant="light" icon={<IconCircleCheck size={18} />} data-testid="run-completion-banner">
        <Stack gap="xs">
          <Group justify="space-between" wrap="nowrap" align="flex-start">
            <Text size="sm" fw={500}>
              {completionText(run.completion)}
            </Text>
            <Group gap="xs" wrap="nowrap" style={{ flex: 'none' }}>
              <Button size="xs" variant="default" disabled={againDisabled} onClick={() => void run.runAgain()}>
                Run again
              </Button>
              <Button size="xs" component={Link} to={projectPath(projectId, '/results')}>
                View results
              </Button>
            </Group>
          </Group>
          <HealthLine banner={run.completion} projectId={projectId} text={completionText(run.completion)} />
        </Stack>
      </Alert>
    );
  }
  if (run.failure) {
    const failed = run.failure.status === 'failed';
    return (
      <Alert color={failed ? 'red' : 'yellow'} variant="light" icon={<IconAlertCircle size={18} />} data-testid="run-failure-banner">
        <Group justify="space-between" wrap="nowrap" align="flex-start">
          <Text size="sm" fw={500} style={{ overflowWrap: 'anywhere' }}>
            {failureText(run.failure)}
          </Text>
          <Group gap="xs" wrap="nowrap" style={{ flex: 'none' }}>
            <Button size="xs" variant="default" onClick={() => run.setConsoleOpen(true)}>
              Show console
            </Button>
            <Button size="xs" variant="default" disabled={againDisabled} onClick={() => void run.runAgain()}>
              Run again
            </Button>
          </Group>
        </Group>
      </Alert>
    );
  }
  return null;
}
