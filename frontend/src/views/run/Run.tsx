// The Run page of a project: whether it can run and what blocks it, how the last run
// ended, the engine, the recent runs and the outputs Raven is set to write. The run
// itself is driven by the project's run state; the console shows its output.
import './run.css';

import { Anchor, Loader, Stack, Text, Title } from '@mantine/core';
import type { ReactNode } from 'react';
import { Link, useParams } from 'react-router';

import { ApiError, errorMessage } from '../../api/client';
import { useProject } from '../../api/queries';
import { useOptionalProjectRun, useProjectRun } from '../../runs/ProjectRunProvider';
import { BlockerPanel } from './BlockerPanel';
import { EngineLine } from './EngineLine';
import { OutputsPanel } from './OutputsPanel';
import { PeriodMismatchLink } from './PeriodMismatchLink';
import { RecentRuns } from './RecentRuns';
import { RunBanners } from './RunBanners';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';

function PageState({ title, text, children }: { title: string; text?: string; children?: ReactNode }) {
  return (
    <Stack align="center" justify="center" gap="sm" p="xl" mih={320} ta="center" data-testid="run-page-state">
      <Title order={3}>{title}</Title>
      {text && (
        <Text c="dimmed" maw={440}>
          {text}
        </Text>
      )}
      {children}
    </Stack>
  );
}

function RunListError() {
  const run = useProjectRun();
  if (!run.runList.isError) return null;
  return (
    <LoadErrorAlert title="Could not load execution history" error={run.runList.error} onRetry={run.runList.refetch} testId="run-list-error" />
  );
}

function RunPage({ projectId }: { projectId: string }) {
  const run = useOptionalProjectRun();
  if (!run) return <PageState title="Run" text="Open a project to run its model." />;
  return (
    <Stack gap="md" p="md" className="run-view" data-testid="run-view">
      <div>
        <Title order={2} size="h3">
          Run
        </Title>
        <Text size="sm" c="dimmed">
          Execute and monitor model runs
        </Text>
      </div>
      <RunBanners projectId={projectId} />
      <PeriodMismatchLink projectId={projectId} />
      <BlockerPanel projectId={projectId} />
      <RunListError />
      {run.ravenAvailable && <EngineLine />}
      <RecentRuns projectId={projectId} />
      <OutputsPanel projectId={projectId} />
    </Stack>
  );
}

export function Run() {
  const { projectId = '' } = useParams();
  const project = useProject(projectId);
  if (project.isPending) {
    return (
      <PageState title="Loading project…">
        <Loader size="sm" />
      </PageState>
    );
  }
  if (project.isError) {
    if (project.error instanceof ApiError && project.error.status === 404) {
      return (
        <PageState title="Project not found" text="This project may have been removed or the link is invalid.">
          <Anchor component={Link} to="/">
            Back to projects
          </Anchor>
        </PageState>
      );
    }
    const text = project.error instanceof Error && project.error.message ? errorMessage(project.error) : 'Check that the API is running and try again.';
    return <PageState title="Could not load project" text={text} />;
  }
  return <RunPage projectId={projectId} />;
}
