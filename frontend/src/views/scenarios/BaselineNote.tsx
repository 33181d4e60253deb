// The note above a comparison or a stress surface whose baseline run is missing or older than
// the model files, with the run that brings it up to date.
import { Alert, Button, Group, Stack, Text } from '@mantine/core';
import { IconAlertCircle } from '@tabler/icons-react';

import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime } from '../../lib/relativeTime';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { useModelRunState } from '../run/useStaleResults';
import { baselineFromRunState, baselineText, leftMixedText } from './baselineState';

/**
 * `olderRuns`: the shown scenario runs made on older model files, which a baseline run alone
 * leaves so; `newerRuns`: those made on the model files as they are.
 */
export function BaselineNote({ projectId, olderRuns = [], newerRuns = [] }: { projectId: string; olderRuns?: readonly string[]; newerRuns?: readonly string[] }) {
  const run = useProjectRun();
  const formats = useDateFormats();
  const runState = useModelRunState(projectId);
  if (run.inProgress) {
    return (
      <Text size="sm" c="dimmed" data-testid="baseline-running">
        The baseline runs now, on the model files as they are; the comparison is brought up to date when it ends.
      </Text>
    );
  }
  if (!runState.data) return null;
  const state = baselineFromRunState(runState.data);
  if (!state) return null;
  return (
    <Alert color="yellow" variant="light" icon={<IconAlertCircle size={18} />} data-testid="baseline-stale" data-kind={state.kind}>
      <Group justify="space-between" wrap="nowrap" align="flex-start">
        <Stack gap={4}>
          <Text size="sm">{baselineText(state, (stamp) => localDateTime(stamp, formats), newerRuns)}</Text>
          {state.kind === 'stale' && leftMixedText(olderRuns) && <Text size="sm" data-testid="baseline-left-mixed">{leftMixedText(olderRuns)}</Text>}
        </Stack>
        <Button size="xs" variant="default" style={{ flex: 'none' }} disabled={run.disabled} onClick={() => void run.runAgain()}>
          Run baseline
        </Button>
      </Group>
    </Alert>
  );
}
