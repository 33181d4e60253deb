// Small pieces shared by the visual editors' forms.
import { Alert, Group, List, Paper, Stack, Text, Title } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import type { ReactNode } from 'react';

import { sentenceCase } from './frame';

export function Section({ title, description, actions, children, testId }: { title: string; description?: string; actions?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <Paper withBorder p="md" radius="md" data-testid={testId}>
      <Group justify="space-between" align="flex-start" mb="sm" wrap="nowrap">
        <div style={{ minWidth: 0 }}>
          <Title order={4}>{sentenceCase(title)}</Title>
          {description && (
            <Text size="sm" c="dimmed">
              {description}
            </Text>
          )}
        </div>
        {/* Buttons keep their labels whole; the description wraps instead. */}
        {actions && <div style={{ flexShrink: 0 }}>{actions}</div>}
      </Group>
      <Stack gap="sm">{children}</Stack>
    </Paper>
  );
}

export function ParseWarnings({ ext, warnings, title, note }: { ext: string; warnings: readonly string[]; title?: string; note?: ReactNode }) {
  if (warnings.length === 0) return null;
  return (
    <Alert color="yellow" icon={<IconAlertTriangle size={18} />} title={title ?? `Limited parse of this .${ext} file`}>
      <List size="sm">
        {warnings.map((w) => (
          <List.Item key={w}>{w}</List.Item>
        ))}
      </List>
      {note}
    </Alert>
  );
}

