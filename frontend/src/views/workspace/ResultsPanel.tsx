// The right panel: live activity, the latest run, and the result and analysis pages.
import { Group, Progress, ScrollArea, Text } from '@mantine/core';
import { Fragment, type ReactNode } from 'react';
import { Link, useLocation } from 'react-router';

import { useCalibrationSessions } from '../../api/calibrationQueries';
import { isLiveBatch, useScenarioBatches } from '../../api/scenarioQueries';
import { focusMainContent } from '../../app/focusReturn';
import { WindowControls } from '../../app/shell/WindowControls';
import { useDated } from '../../components/charts/useDateFormats';
import { methodLabel, projectPath, RESULT_VIEWS } from '../../lib/projectPages';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { LatestRunCard, RunActivityCard, RunsLinkText } from '../../runs/RunCards';
import { jobMethodLabel, jobResultText } from '../sensitivity/sensitivityJob';
import { asksBatches, batchCount, calibrationDetails, calibrationPercent, calibrationResultText, LIVE_CALIBRATION, readable } from './activity';
import { PanelSection } from './PanelSection';
import { useSensitivityJob } from './SensitivityJobProvider';

function LinkCard({ to, title, text, extra }: { to: string; title: string; text: ReactNode; extra?: ReactNode }) {
  return (
    <Link to={to} className="panel-card">
      <div className="panel-card-text">
        <Text size="sm" fw={500} truncate>
          {title}
        </Text>
        <Text size="xs" c="dimmed" truncate>
          {text}
        </Text>
        {extra}
      </div>
    </Link>
  );
}

export function ResultsPanel({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const sensitivity = useSensitivityJob();
  const path = (page: string) => projectPath(projectId, page);
  const dated = useDated();
  const sessions = useCalibrationSessions(projectId);
  const { pathname } = useLocation();
  // A build without the batch list (404) has no batches: the cards simply show none.
  const batches = useScenarioBatches(projectId, { enabled: asksBatches(pathname) });

  const sessionList = sessions.data ?? [];
  const batchList = batches.data ?? [];
  const liveSessions = sessionList.filter((s) => LIVE_CALIBRATION.includes(s.status ?? ''));
  const liveBatches = batchList.filter(isLiveBatch);
  const job = sensitivity.job;
  const activity: ReactNode[] = [];
  if (run.inProgress) activity.push(<RunActivityCard key="run" projectId={projectId} />);
  for (const s of liveSessions) {
    const id = s.calibration_id ?? s.id ?? '';
    const percent = calibrationPercent(s);
    activity.push(
      <LinkCard
        key={id}
        to={`${path('/calibration')}?session=${encodeURIComponent(id)}`}
        title={s.status === 'stopping' ? 'Stopping calibration' : 'Calibrating'}
        text={calibrationDetails(s)}
        extra={percent !== undefined ? <Progress value={percent} size="xs" mt={4} /> : undefined}
      />,
    );
  }
  if (job?.status === 'running') {
    activity.push(<LinkCard key="sensitivity" to={path('/sensitivity')} title="Sensitivity analysis" text={`${job.summary} · about ${job.estimatedRuns} runs`} />);
  }
  for (const b of liveBatches) {
    activity.push(
      <LinkCard
        key={b.batch_id}
        to={path('/scenarios')}
        title={`Batch · ${dated(b.name ?? '')}`}
        text={`${batchCount(b)} scenarios done`}
        extra={<Progress value={Number(b.progress ?? 0)} size="xs" mt={4} />}
      />,
    );
  }

  const firstSession = sessionList[0];
  const firstBatch = batchList[0];

  return (
    <aside
      className="workspace-panel workspace-right"
      aria-label="Results and reference"
      // A link of the panel opens a page: the focus follows it into the page.
      onClick={(event) => {
        if (event.target instanceof Element && event.target.closest('a[href]')) focusMainContent();
      }}
    >
      <Group className="panel-header" data-drag-region justify="space-between" wrap="nowrap" px="sm">
        <Text size="sm" fw={700}>
          Results
        </Text>
        <WindowControls />
      </Group>
      <ScrollArea className="panel-scroll" type="auto">
        {activity.length > 0 ? (
          <PanelSection title="Activity">
            <div className="panel-cards">{activity}</div>
          </PanelSection>
        ) : (
          <div className="panel-cards">
            <LatestRunCard projectId={projectId} />
          </div>
        )}
        <PanelSection title="Model">
          <div className="panel-cards">
            {RESULT_VIEWS.map((view) => (
              <Fragment key={view.id}>
                <LinkCard to={path(view.path)} title={view.title} text={view.card} />
                {/* The runs stand after the fit they are the history of. */}
                {view.id === 'fit' && <LinkCard to={path('/run')} title="Runs" text={<RunsLinkText />} />}
              </Fragment>
            ))}
          </div>
        </PanelSection>
        {(firstSession || job || firstBatch) && (
          <PanelSection title="Analysis results">
            <div className="panel-cards">
              {firstSession && (
                <LinkCard
                  to={path('/calibration')}
                  title={`Calibration${firstSession.method ? ` · ${methodLabel(firstSession.method)}` : ''}`}
                  text={calibrationResultText(firstSession)}
                />
              )}
              {job && (
                <LinkCard
                  to={path('/sensitivity')}
                  title={`Sensitivity · ${jobMethodLabel(job)}`}
                  text={jobResultText(job)}
                />
              )}
              {firstBatch && (
                <LinkCard
                  to={path('/scenarios')}
                  title={`Scenarios · ${dated(firstBatch.name ?? '')}`}
                  text={`${batchCount(firstBatch)} done · ${readable(firstBatch.status)}`}
                />
              )}
            </div>
          </PanelSection>
        )}
        <PanelSection title="Reference">
          <div className="panel-cards">
            <LinkCard to={path('/wiki')} title="Raven reference" text="Processes, options, concepts" />
          </div>
        </PanelSection>
      </ScrollArea>
    </aside>
  );
}
