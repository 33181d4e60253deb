import { Group, Text } from '@mantine/core';
import type { ReactNode } from 'react';

export function PanelSection({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="panel-section">
      <Group justify="space-between" px="sm" mb={4} wrap="nowrap">
        <Text size="xs" fw={700} tt="uppercase" c="dimmed" className="panel-section-title">
          {title}
        </Text>
        {action}
      </Group>
      {children}
    </section>
  );
}
