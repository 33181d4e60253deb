// Under a launcher's hint, beside its start button on a machine with several cores whose run limit is 1:
// the sentence that says so, opening Settings at Simulation.
import { Anchor } from '@mantine/core';

import { useRunCapacity } from '../../api/calibrationQueries';
import { useSettingsDialog } from '../../app/contexts/SettingsDialogProvider';
import { oneAtATimeHint, RUN_LIMIT_PLACE } from './runSlots';

export function RunLimitHint() {
  const capacity = useRunCapacity();
  const { openSettings } = useSettingsDialog();
  const hint = oneAtATimeHint(capacity.data);
  if (!hint) return null;
  return (
    <Anchor component="button" type="button" size="xs" display="block" ta="right" className="launcher-run-limit" data-testid="run-limit-hint" onClick={() => openSettings({ tab: 'simulation' })}>
      {hint.slice(0, -RUN_LIMIT_PLACE.length)}
      {/* The place is read as one name: a narrow footer wraps before it, not inside it. */}
      <span className="launcher-run-limit-place">{RUN_LIMIT_PLACE}</span>
    </Anchor>
  );
}
