import { Button, Group, Menu, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconAlertTriangle, IconChevronDown, IconPlayerPlay, IconPlayerStop } from '@tabler/icons-react';
import { useState } from 'react';

import { calibrationApi } from '../../api/calibration';
import { ANALYSIS_LAUNCHERS } from '../../lib/projectPages';
import { useProjectRun } from './ProjectRunProvider';
import { useRunLauncher } from './RunLauncherProvider';

function hasPairs(answer: unknown): boolean {
  if (Array.isArray(answer)) return answer.length > 0;
  const pairs = (answer as { pairs?: unknown } | undefined)?.pairs;
  return Array.isArray(pairs) && pairs.length > 0;
}

export function RunButtonGroup({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const launcher = useRunLauncher();
  const [menuOpen, setMenuOpen] = useState(false);
  const pairs = useQuery({
    queryKey: ['calibration-pairs', projectId],
    queryFn: () => calibrationApi.listCalibrationPairs(projectId),
    enabled: menuOpen,
    staleTime: 30_000,
    retry: false,
  });
  const needsObserved = menuOpen && !pairs.isPending && !hasPairs(pairs.data);
  const progress = Math.round(Number(run.currentExecution?.progress ?? 0));
  const label = run.runInProgress ? `Running… ${progress}%` : run.hasUnsavedEdits ? 'Save & run' : 'Run model';

  return (
    <Group gap={4} wrap="nowrap" className="run-button-group">
      {run.blockedHeaderAction ? (
        <Button
          flex={1}
          size="sm"
          variant="light"
          color="yellow"
          leftSection={<IconAlertTriangle size={15} />}
          onClick={run.blockedHeaderAction.run}
        >
          {run.blockedHeaderAction.label}
        </Button>
      ) : (
        <Button flex={1} size="sm" leftSection={<IconPlayerPlay size={15} />} disabled={run.runDisabled} onClick={() => void run.startRun()}>
          {label}
        </Button>
      )}
      {run.runInProgress && (
        <Button size="sm" variant="default" leftSection={<IconPlayerStop size={14} />} disabled={!run.canStop} onClick={() => void run.stopRun()}>
          {run.stopping ? 'Stopping…' : 'Stop'}
        </Button>
      )}
      <Menu position="bottom-end" width={260} onChange={setMenuOpen} withinPortal>
        <Menu.Target>
          <Button size="sm" variant="default" px={8} aria-label="More ways to run">
            <IconChevronDown size={15} />
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          <Menu.Item onClick={() => void run.startRun()} disabled={run.runDisabled}>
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
            const warn = needsObserved && (l.id === 'calibration' || l.id === 'sensitivity');
            return (
              <Menu.Item key={l.id} onClick={() => launcher.openLauncher(l.id)}>
                <Text size="sm">{l.menuLabel}</Text>
                <Text size="xs" c={warn ? 'yellow.7' : 'dimmed'}>
                  {warn ? 'Needs observed data' : l.description}
                </Text>
              </Menu.Item>
            );
          })}
        </Menu.Dropdown>
      </Menu>
    </Group>
  );
}
