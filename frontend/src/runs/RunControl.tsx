// The run control at the top of the project's file panel: run (or the action that
// unblocks a run), stop, and the menu of the other ways to run.
import './runs.css';

import { Button, Group, Loader, Menu, Text, Tooltip } from '@mantine/core';
import { IconAlertTriangle, IconChevronDown, IconPlayerPlay } from '@tabler/icons-react';
import { useState } from 'react';

import { useCalibrationPairs } from '../api/calibrationQueries';
import { isApple } from '../app/shell/keys';
import { ANALYSIS_LAUNCHERS } from '../lib/projectPages';
import { hasAvailablePair } from '../views/calibration/calibration';
import { useRunLauncher } from '../views/workspace/RunLauncherProvider';
import { useProjectRun } from './ProjectRunProvider';
import { percentOf } from './runMessages';

export const RUN_SHORTCUT = isApple ? '⌘↵' : 'Ctrl ↵';

/** The run's progress as "42%", shown only above 0. */
export function progressLabel(progress: unknown): string {
  const percent = percentOf(progress);
  return percent > 0 ? `${percent}%` : '';
}

export function RunControl({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const launcher = useRunLauncher();
  const [menuOpen, setMenuOpen] = useState(false);
  const pairs = useCalibrationPairs(projectId, menuOpen);
  // Only an answer says whether there are observations; a failed request leaves it unknown.
  const needsObserved = menuOpen && pairs.isSuccess && !hasAvailablePair(pairs.data);
  const observedUnknown = menuOpen && pairs.isError;
  const label = run.inProgress ? 'Running…' : run.hasUnsavedEdits ? 'Save & run' : 'Run model';
  const progress = run.inProgress ? progressLabel(run.current?.progress) : '';
  const blocked = run.startBlocked ? run.blockedAction : null;
  const runRefused = run.inProgress || run.disabled;

  return (
    <Group gap={4} wrap="nowrap" className="run-button-group" data-testid="run-control">
      {blocked ? (
        <Button
          flex={1}
          miw={0}
          size="sm"
          px={10}
          variant="light"
          color="yellow"
          title={blocked.label}
          classNames={{ inner: 'run-control-inner', label: 'run-control-label' }}
          styles={{ section: { marginInline: 5 } }}
          leftSection={<IconAlertTriangle size={15} />}
          onClick={blocked.run}
        >
          <span className="run-control-text">{blocked.label}</span>
        </Button>
      ) : (
        <Tooltip label={`${label} (${RUN_SHORTCUT})`} openDelay={400} disabled={run.inProgress}>
          <Button
            flex={1}
            size="sm"
            px={10}
            styles={{ section: { marginInline: 5 } }}
            leftSection={run.inProgress ? <Loader size={12} color="currentColor" /> : <IconPlayerPlay size={15} />}
            // Marked rather than disabled: a disabled button drops the keyboard focus to the page.
            data-disabled={runRefused || undefined}
            aria-disabled={runRefused || undefined}
            onClick={(event) => (runRefused ? event.preventDefault() : run.trigger())}
            title={progress ? `Running… ${progress}` : undefined}
            aria-label={progress ? `Running… ${progress}` : undefined}
          >
            {/* The spinner says it runs: the figure alone fits the narrowest side bar whole. */}
            {progress ? <span className="run-control-progress">{progress}</span> : label}
          </Button>
        </Tooltip>
      )}
      {run.canStop && (
        <Button size="sm" variant="default" px={8} title="Stop the run" disabled={run.stopping} onClick={() => void run.stopRun()}>
          {run.stopping ? 'Stopping…' : 'Stop'}
        </Button>
      )}
      <Menu position="bottom-end" width={260} onChange={setMenuOpen} withinPortal>
        <Menu.Target>
          <Button size="sm" variant="default" px={6} aria-label="More ways to run">
            <IconChevronDown size={15} />
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          <Menu.Item onClick={run.trigger} disabled={run.inProgress || run.disabled}>
            <Text size="sm">Run model</Text>
            <Text size="xs" c="dimmed">
              Simulate with the current files
            </Text>
          </Menu.Item>
          {run.canStop && (
            <Menu.Item onClick={() => void run.stopRun()}>
              <Text size="sm">Stop run</Text>
              <Text size="xs" c="dimmed">
                Stop Raven; the run is marked cancelled
              </Text>
            </Menu.Item>
          )}
          <Menu.Divider />
          {ANALYSIS_LAUNCHERS.map((l) => {
            const needsPairs = l.id === 'calibration' || l.id === 'sensitivity';
            const warn = needsObserved && needsPairs;
            return (
              <Menu.Item key={l.id} onClick={() => launcher.openLauncher(l.id)}>
                <Text size="sm">{l.menuLabel}</Text>
                <Text size="xs" c={warn ? 'yellow.7' : 'dimmed'}>
                  {warn ? 'Needs observed data' : l.description}
                </Text>
                {observedUnknown && needsPairs && (
                  <Text size="xs" c="dimmed" data-testid="observed-unknown">
                    Observed data: unknown
                  </Text>
                )}
              </Menu.Item>
            );
          })}
        </Menu.Dropdown>
      </Menu>
    </Group>
  );
}
