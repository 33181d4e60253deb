import { Alert, Button, Text } from '@mantine/core';

import { errorMessage } from '../api/client';

/**
 * The one alert for something that could not be loaded: a title saying what, the server's
 * sentence (or the error's own), and Retry where the caller can load it again.
 */
export function LoadErrorAlert({
  title,
  error,
  onRetry,
  testId,
  m,
}: {
  title: string;
  error?: unknown;
  onRetry?: () => void;
  testId?: string;
  m?: string;
}) {
  return (
    <Alert color="red" variant="light" title={title} data-testid={testId} m={m}>
      {error !== undefined && (
        <Text size="sm" mb={onRetry ? 'sm' : undefined}>
          {errorMessage(error)}
        </Text>
      )}
      {onRetry && (
        <Button size="xs" variant="default" onClick={onRetry}>
          Retry
        </Button>
      )}
    </Alert>
  );
}
