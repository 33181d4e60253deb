import { SegmentedControl, Slider, Switch } from '@mantine/core';

import { interfaceDiffersFromDefault, type Radius, type Scale } from '../../../lib/theme/appearance';
import { useAppearance } from '../../../theme/AppearanceProvider';
import { type ThemePreference, useTheme } from '../../../theme/ThemeProvider';
import { ResetButton, SectionHeader, SettingRow } from '../controls';

export function InterfacePanel({ onModeChange }: { onModeChange(mode: ThemePreference): void }) {
  const appearance = useAppearance();
  const { preference, setThemePreference } = useTheme();
  const { settings } = appearance;
  return (
    <div className="settings-panel">
      <SectionHeader
        title="Interface"
        description="Saved on this device."
        actions={interfaceDiffersFromDefault(settings) && <ResetButton onClick={appearance.resetInterface} />}
      />
      <SettingRow label="Mode">
        <SegmentedControl
          aria-label="Mode"
          size="xs"
          value={preference}
          onChange={(value) => {
            setThemePreference(value as ThemePreference);
            onModeChange(value as ThemePreference);
          }}
          data={[
            { value: 'system', label: 'System' },
            { value: 'light', label: 'Light' },
            { value: 'dark', label: 'Dark' },
          ]}
        />
      </SettingRow>
      <SettingRow label="Contrast">
        <Slider w={220} min={50} max={150} step={5} value={settings.contrast} label={(v) => `${v}%`} onChange={(contrast) => appearance.updateInterface({ contrast })} />
      </SettingRow>
      <SettingRow label="Glass opacity">
        <Slider w={220} min={40} max={100} step={2} value={settings.glassOpacity} label={(v) => `${v}%`} onChange={(glassOpacity) => appearance.updateInterface({ glassOpacity })} />
      </SettingRow>
      <SettingRow label="Corners">
        <SegmentedControl
          size="xs"
          value={settings.radius}
          onChange={(radius) => appearance.updateInterface({ radius: radius as Radius })}
          data={[
            { value: 'sharp', label: 'Sharp' },
            { value: 'default', label: 'Default' },
            { value: 'round', label: 'Round' },
          ]}
        />
      </SettingRow>
      <SettingRow label="Interface size">
        <SegmentedControl
          size="xs"
          value={settings.scale}
          onChange={(scale) => appearance.updateInterface({ scale: scale as Scale })}
          data={[
            { value: 'compact', label: 'Compact' },
            { value: 'default', label: 'Default' },
            { value: 'large', label: 'Large' },
          ]}
        />
      </SettingRow>
      <SettingRow label="Reduce motion" description="Turn off animations. Always on when your system asks for reduced motion.">
        <Switch aria-label="Reduce motion" checked={settings.reduceMotion} onChange={(e) => appearance.updateInterface({ reduceMotion: e.currentTarget.checked })} />
      </SettingRow>
    </div>
  );
}
