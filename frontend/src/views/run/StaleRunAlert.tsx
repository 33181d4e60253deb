// The note that the last run is older than the model files, with a run to catch up: the Run
// page and the report panel say it each in their own words.
import { Alert, Button, Group, Text } from '@mantine/core';
import { IconAlertCircle } from '@tabler/icons-react';

import { useDateFormats } from '../../components/charts/useDateFormats';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { savedAfterRun } from './staleResults';
import { useStaleResults } from './useStaleResults';

/** What a stale run means on the Run page (its results) and in the report panel, with the button's label. */
const SAID = {
  results: {
    testId: 'stale-results',
    action: 'Run again',
    text: (saved: string) => `${saved}: the results are of the earlier files. Run the model again to bring them up to date.`,
  },
  report: {
    testId: 'report-stale-run',
    action: 'Run first',
    text: (saved: string) =>
      `${saved}: a report now shows the results, fit and water balance of the earlier files, not of the model as it is. Run the model first to report on it as it is now.`,
  },
} as const;

export function StaleRunAlert({ projectId, of }: { projectId: string; of: keyof typeof SAID }) {
  const { testId, action, text } = SAID[of];
  const run = useProjectRun();
  const stale = useStaleResults(projectId);
  const formats = useDateFormats();
  if (!stale) return null;
  return (
    <Alert color="yellow" variant="light" icon={<IconAlertCircle size={18} />} data-testid={testId}>
      <Group justify="space-between" wrap="nowrap" align="flex-start">
        <Text size="sm">{text(savedAfterRun(stale, formats))}</Text>
        <Button size="xs" variant="default" style={{ flex: 'none' }} disabled={run.disabled || run.inProgress} onClick={() => void run.runAgain()}>
          {action}
        </Button>
      </Group>
    </Alert>
  );
}
