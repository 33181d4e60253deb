import { Text } from '@mantine/core';

import { errorMessage } from '../../api/client';
import { useHealth } from '../../api/queries';

export function HealthStatus() {
  const health = useHealth();
  let text = 'API: checking…';
  if (health.isSuccess) text = `API: ${health.data.status} (${health.data.service} ${health.data.version})`;
  else if (health.isError) text = `API unavailable: ${errorMessage(health.error)}`;
  return (
    <Text data-testid="health-status" c={health.isError ? 'red' : undefined} role="status">
      {text}
    </Text>
  );
}
