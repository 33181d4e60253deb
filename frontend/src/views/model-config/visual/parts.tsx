// Small pieces shared by the visual editors' forms.
import { Alert, List, Paper, Stack } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import type { ReactNode } from 'react';

import { SectionHeading } from '../../../components/SectionHeading';
import { sentenceCase } from './frame';

export function Section({ title, description, actions, children, testId }: { title: string; description?: string; actions?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <Paper withBorder p="md" radius="md" data-testid={testId}>
      <SectionHeading title={sentenceCase(title)} description={description} actions={actions} order={4} size="h4" />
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

