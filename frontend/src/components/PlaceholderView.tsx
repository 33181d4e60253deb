import { Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconTools } from '@tabler/icons-react';

/** The stand-in for a view that a later part of the interface fills. */
export function PlaceholderView({ title, description }: { title: string; description: string }) {
  return (
    <Stack align="center" justify="center" gap="sm" p="xl" mih={320} ta="center" data-testid="placeholder-view">
      <ThemeIcon size={48} radius="xl" variant="light">
        <IconTools size={24} />
      </ThemeIcon>
      <Title order={3}>{title}</Title>
      <Text c="dimmed" maw={440}>
        {description}
      </Text>
    </Stack>
  );
}
