// Under a launcher's hint, beside its start button on a machine with several cores whose run limit is 1:
// the sentence that says so, opening Settings at Simulation.
import { Anchor } from '@mantine/core';

import { useRunCapacity } from '../../api/calibrationQueries';
import { useSettingsDialog } from '../../app/contexts/SettingsDialogProvider';
import { oneAtATimeHint } from './runSlots';

export function RunLimitHint() {
  const capacity = useRunCapacity();
  const { openSettings } = useSettingsDialog();
  const hint = oneAtATimeHint(capacity.data);
  if (!hint) return null;
  return (
    <Anchor component="button" type="button" size="xs" display="block" ta="right" className="launcher-run-limit" data-testid="run-limit-hint" onClick={() => openSettings({ tab: 'simulation' })}>
      {hint}
    </Anchor>
  );
}
