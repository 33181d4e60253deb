// The note over a comparison or a stress surface whose scenario runs were made on other model
// files than the baseline's, with the batch that runs them again on the files as they are.
import { Alert, Button, Group, Text } from '@mantine/core';
import { IconAlertCircle } from '@tabler/icons-react';

import { useRunBatch } from './scenarioActions';

export function OtherFilesNote({ projectId, note, scenarioIds }: { projectId: string; note: string | null; scenarioIds: readonly string[] }) {
  const run = useRunBatch(projectId);
  if (!note) return null;
  return (
    <Alert color="yellow" variant="light" icon={<IconAlertCircle size={18} />} data-testid="other-files-note">
      <Group justify="space-between" wrap="nowrap" align="flex-start">
        <Text size="sm">{note}</Text>
        {scenarioIds.length > 0 && (
          <Button
            size="xs"
            variant="default"
            style={{ flex: 'none' }}
            loading={run.isPending}
            onClick={() => run.mutate({ name: 'Again on the current model files', scenario_ids: [...scenarioIds] })}
          >
            {scenarioIds.length === 1 ? 'Run it again' : 'Run them again'}
          </Button>
        )}
      </Group>
    </Alert>
  );
}
