import { Button, Group, Stack, Text, Title } from '@mantine/core';
import { useNavigate } from 'react-router';

export function NotFound() {
  const navigate = useNavigate();
  return (
    <Stack align="center" p="xl" gap="sm">
      <Title order={2}>Page not found</Title>
      <Text c="dimmed">That URL does not match a Tolvane screen. Check the address or return to the dashboard.</Text>
      <Group>
        <Button variant="default" onClick={() => navigate(-1)}>
          Go back
        </Button>
        <Button onClick={() => navigate('/')}>Dashboard</Button>
      </Group>
    </Stack>
  );
}
