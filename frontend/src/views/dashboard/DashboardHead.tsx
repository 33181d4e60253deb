import { Button, Group, Text, Title, Tooltip } from '@mantine/core';
import { IconFlask, IconFolderOpen, IconPlus, IconTerminal2 } from '@tabler/icons-react';

interface Props {
  count: number;
  hasPicker: boolean;
  exampleLoading: boolean;
  openLoading: boolean;
  onExample(): void;
  onEnterPath(): void;
  onOpenFolder(): void;
  onNewProject(): void;
}

export function DashboardHead({ count, hasPicker, exampleLoading, openLoading, onExample, onEnterPath, onOpenFolder, onNewProject }: Props) {
  return (
    <Group justify="space-between" align="flex-end" wrap="wrap" gap="md" className="dashboard-head">
      <div>
        <Group gap={10} align="baseline">
          <Title order={1} size="h2">
            Projects
          </Title>
          {count > 0 && (
            <Text c="dimmed" fw={600} size="lg" data-testid="project-count">
              {count}
            </Text>
          )}
        </Group>
        {count === 0 && (
          <Text c="dimmed" size="sm" mt={4}>
            Create a workspace or open a folder with Raven input files.
          </Text>
        )}
      </div>
      <Group gap="xs">
        <Button variant="default" leftSection={<IconFlask size={16} />} loading={exampleLoading} onClick={onExample}>
          Try HBV example
        </Button>
        {!hasPicker && (
          <Button variant="default" leftSection={<IconTerminal2 size={16} />} onClick={onEnterPath}>
            Enter path
          </Button>
        )}
        <Tooltip label="Files stay in this folder; Raven writes output here.">
          <Button variant="default" leftSection={<IconFolderOpen size={16} />} loading={openLoading} onClick={onOpenFolder}>
            Open folder
          </Button>
        </Tooltip>
        <Tooltip label="Managed workspace with input, output, data, and a raven-project.json manifest." multiline w={260}>
          <Button leftSection={<IconPlus size={16} />} onClick={onNewProject}>
            New project
          </Button>
        </Tooltip>
      </Group>
    </Group>
  );
}
