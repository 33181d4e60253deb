import { Group, Text } from '@mantine/core';

import { statusLook } from './projectList';

export function StatusBadge({ status }: { status: string | null | undefined }) {
  const look = statusLook(status);
  return (
    <Group gap={6} wrap="nowrap" className="status-badge">
      <span className="status-dot" style={{ background: look.colour }} data-pulse={look.pulse || undefined} />
      <Text size="xs" fw={500}>
        {look.label}
      </Text>
    </Group>
  );
}
