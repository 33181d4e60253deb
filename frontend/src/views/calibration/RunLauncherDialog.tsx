import { Button, Group, Modal, Text } from '@mantine/core';
import { useNavigate } from 'react-router';

import { ANALYSIS_LAUNCHERS, type LauncherId, projectPath } from '../../lib/projectPages';

/** Starts an analysis of the project; for now it leads to the analysis page. */
export function RunLauncherDialog({ projectId, kind, opened, onClose }: { projectId: string; kind: LauncherId; opened: boolean; onClose(): void }) {
  const navigate = useNavigate();
  const launcher = ANALYSIS_LAUNCHERS.find((l) => l.id === kind)!;
  return (
    <Modal opened={opened} onClose={onClose} title={launcher.label} centered>
      <Text size="sm" c="dimmed">
        {launcher.description}.
      </Text>
      <Group justify="flex-end" mt="lg">
        <Button variant="default" onClick={onClose}>
          Cancel
        </Button>
        <Button
          onClick={() => {
            onClose();
            navigate(projectPath(projectId, launcher.page));
          }}
        >
          Open {launcher.label}
        </Button>
      </Group>
    </Modal>
  );
}
