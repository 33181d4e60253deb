import { Stack } from '@mantine/core';

import type { ThemePreference } from '../../../theme/ThemeProvider';
import { ChartsPanel } from './ChartsPanel';
import { InterfacePanel } from './InterfacePanel';
import { ThemePanel } from './ThemePanel';

/** The appearance editor; everything here is saved on the device at once. */
export function AppearanceSection({ onModeChange }: { onModeChange(mode: ThemePreference): void }) {
  return (
    <Stack gap="lg">
      <ThemePanel />
      <ChartsPanel />
      <InterfacePanel onModeChange={onModeChange} />
    </Stack>
  );
}
