import { Center, Loader, Text } from '@mantine/core';

export function LoadingPage() {
  return (
    <Center p="xl" mih={200}>
      <Loader size="sm" mr="sm" />
      <Text c="dimmed">Loading page…</Text>
    </Center>
  );
}
