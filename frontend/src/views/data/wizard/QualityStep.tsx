import { Stack, Text, Title } from '@mantine/core';

import { ContinuityView } from './ContinuityView';
import type { StepProps } from './steps';

export function QualityStep({ state }: StepProps) {
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Quality and continuity</Title>
        <Text size="sm" c="dimmed">Forcing data must be continuous with no nulls. Observation gaps are reported but not blocking.</Text>
      </div>
      <ContinuityView continuity={state.continuity} />
    </Stack>
  );
}
