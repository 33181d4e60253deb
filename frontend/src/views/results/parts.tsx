// Small pieces the results views share: empty states, load errors and the titled card.
import { Anchor, Group, Loader, Paper, Stack, Text } from '@mantine/core';
import type { ReactNode } from 'react';
import { Link } from 'react-router';

import { LoadErrorAlert } from '../../components/LoadErrorAlert';
import { SectionHeading } from '../../components/SectionHeading';

export interface EmptyLink {
  label: string;
  to: string;
}

export function EmptyState({ title, text, links = [], testId }: { title: string; text?: ReactNode; links?: readonly EmptyLink[]; testId?: string }) {
  return (
    <Stack align="center" gap={6} py="xl" px="md" ta="center" data-testid={testId ?? 'empty-state'}>
      <Text fw={600}>{title}</Text>
      {text && (
        <Text size="sm" c="dimmed" maw={520}>
          {text}
        </Text>
      )}
      {links.length > 0 && (
        <Group gap="md" mt={4}>
          {links.map((link) => (
            <Anchor key={link.label} component={Link} to={link.to} size="sm">
              {link.label}
            </Anchor>
          ))}
        </Group>
      )}
    </Stack>
  );
}

/** "Could not load {what}", with the error's sentence. */
export function LoadError({ what, error }: { what: string; error: unknown }) {
  return <LoadErrorAlert title={`Could not load ${what}`} error={error} testId="load-error" />;
}

export function Loading({ text }: { text: string }) {
  return (
    <Group justify="center" gap="xs" py="xl">
      <Loader size="sm" />
      <Text size="sm" c="dimmed">
        {text}
      </Text>
    </Group>
  );
}

export function Card({ title, description, children, testId }: { title: ReactNode; description?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <Paper withBorder radius="md" p="md" component="section" data-testid={testId}>
      <SectionHeading title={title} description={description} descriptionTestId={testId && `${testId}-description`} />
      {children}
    </Paper>
  );
}
