import { Stack, Text } from '@mantine/core';

import { ContinuityView } from './ContinuityView';
import type { StepProps } from './steps';
import { mapGoesToWrite } from './wizardState';

export function WriteStep({ state }: StepProps) {
  return (
    <Stack gap="md">
      <Text size="sm">
        This writes normalized CSV (when applicable), <code>.rvt</code> fragments, and updates the primary project RVT manifest.
      </Text>
      {(state.continuity || !mapGoesToWrite(state)) && <ContinuityView continuity={state.continuity} />}
    </Stack>
  );
}
