// The engine the project runs on: Raven's version and path, and a test of it.
import { ActionIcon, Button, CopyButton, Group, Paper, Text, Tooltip } from '@mantine/core';
import { IconCheck, IconCopy } from '@tabler/icons-react';

import { useProjectRun } from '../../runs/ProjectRunProvider';

export function EngineLine() {
  const run = useProjectRun();
  const raven = run.settings?.raven;
  const path = raven?.path || raven?.configured_path || '';
  return (
    <Paper withBorder p="sm" radius="md" data-testid="run-engine">
      <Group justify="space-between" wrap="nowrap">
        <Group gap="xs" wrap="nowrap" style={{ minWidth: 0 }}>
          <Text size="xs" fw={700} c="dimmed" tt="uppercase">
            Engine
          </Text>
          <Text size="sm" fw={500} style={{ whiteSpace: 'nowrap' }}>
            Raven ready{raven?.version ? ` · ${raven.version}` : ''}
          </Text>
          <Text size="xs" c="dimmed" ff="monospace" truncate>
            {path}
          </Text>
          {path && (
            <CopyButton value={path}>
              {({ copied, copy }) => (
                <Tooltip label={copied ? 'Copied' : 'Copy path'}>
                  <ActionIcon size="sm" variant="subtle" color="gray" aria-label="Copy Raven path" onClick={copy}>
                    {copied ? <IconCheck size={14} /> : <IconCopy size={14} />}
                  </ActionIcon>
                </Tooltip>
              )}
            </CopyButton>
          )}
        </Group>
        <Button
          size="xs"
          variant="default"
          style={{ flex: 'none' }}
          loading={run.testingRaven}
          disabled={!path || run.checks.settings.isFetching || run.testingRaven}
          onClick={() => void run.testRaven()}
        >
          Test engine
        </Button>
      </Group>
    </Paper>
  );
}
