import { Button, Group, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconMapOff } from '@tabler/icons-react';
import { useNavigate } from 'react-router';

export function NotFound() {
  const navigate = useNavigate();
  return (
    <Stack align="center" justify="center" p="xl" gap="md" mih="60vh" ta="center">
      <ThemeIcon size={56} radius="xl" variant="light">
        <IconMapOff size={28} />
      </ThemeIcon>
      <Title order={2}>Page not found</Title>
      <Text c="dimmed" maw={420}>
        That URL does not match a Tolvane screen. Check the address or return to the dashboard.
      </Text>
      <Group>
        <Button variant="default" onClick={() => navigate(-1)}>
          Go back
        </Button>
        <Button onClick={() => navigate('/')}>Dashboard</Button>
      </Group>
    </Stack>
  );
}
