import { onlyWhenTrue, onUnlessFalse } from '../../../lib/preferences';
import { ResetButton, SectionHeader, SettingsPanel, SwitchRow } from '../controls';
import type { SectionEditor } from '../workingCopy';

const ROWS: [key: string, label: string, defaultOn: boolean][] = [
  ['enabled', 'In-app toasts', true],
  ['simulation_complete', 'Simulation complete', true],
  ['simulation_error', 'Simulation error', true],
  ['calibration_update', 'Calibration updates', true],
  ['sound', 'Sound', false],
  ['desktop', 'Desktop notifications', false],
];

export function NotificationsSection({ editor }: { editor: SectionEditor }) {
  return (
    <>
      <SectionHeader title="Notifications" description="Alerts and sounds" actions={<ResetButton onClick={editor.reset} />} />
      <SettingsPanel>
        {ROWS.map(([key, label, defaultOn]) => (
          <SwitchRow
            key={key}
            label={label}
            checked={defaultOn ? onUnlessFalse(editor.get(key)) : onlyWhenTrue(editor.get(key))}
            onChange={(v) => editor.set(key, v)}
          />
        ))}
      </SettingsPanel>
    </>
  );
}
