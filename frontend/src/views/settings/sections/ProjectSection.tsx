import { Button, Switch } from '@mantine/core';

import { NumberRow, SectionHeader, SelectRow, SettingRow, SettingsPanel } from '../controls';
import { readValue, withValue } from '../workingCopy';
import type { Preferences } from '../../../lib/preferences';
import { CHART_TYPES, DATE_FORMATS, shownChartType, TIMESTAMP_FORMATS } from './options';

interface Props {
  projectName: string | undefined;
  enabled: boolean;
  overrides: Preferences;
  global: Preferences;
  onEnabledChange(enabled: boolean, filled: Preferences): void;
  onChange(overrides: Preferences): void;
  onClear(): void;
}

/** The four keys a project may override, from the existing override, else the global copy, else the default. */
export function initialOverrides(overrides: Preferences, global: Preferences): Preferences {
  const pick = (section: string, key: string, fallback: unknown) => readValue(overrides, section, key) ?? readValue(global, section, key) ?? fallback;
  return {
    visualization: { default_chart_type: pick('visualization', 'default_chart_type', 'hydrograph') },
    data_formats: {
      number_precision: pick('data_formats', 'number_precision', 4),
      date_format: pick('data_formats', 'date_format', 'YYYY-MM-DD'),
      timestamp_format: pick('data_formats', 'timestamp_format', '24h'),
    },
  };
}

export function ProjectSection({ projectName, enabled, overrides, global, onEnabledChange, onChange, onClear }: Props) {
  const set = (section: string, key: string, value: unknown) => onChange(withValue(overrides, section, key, value));
  const get = (section: string, key: string) => readValue(overrides, section, key);
  return (
    <>
      <SectionHeader
        title={projectName ? `Overrides for ${projectName}` : 'Project overrides'}
        description="Chart and format settings for this project only. Global defaults stay unchanged."
        actions={
          <Button size="xs" variant="default" onClick={onClear}>
            Clear overrides
          </Button>
        }
      />
      <SettingsPanel>
        <SettingRow label="Use project overrides" description="When enabled, the settings below apply only to this project">
          <Switch
            aria-label="Use project overrides"
            checked={enabled}
            onChange={(event) => onEnabledChange(event.currentTarget.checked, initialOverrides(overrides, global))}
          />
        </SettingRow>
        {enabled && (
          <>
            <SelectRow label="First chart" value={shownChartType(get('visualization', 'default_chart_type'))} data={CHART_TYPES} onChange={(v) => set('visualization', 'default_chart_type', v)} />
            <NumberRow
              label="Number precision"
              min={0}
              max={12}
              value={typeof get('data_formats', 'number_precision') === 'number' ? (get('data_formats', 'number_precision') as number) : 4}
              onChange={(v) => set('data_formats', 'number_precision', v)}
            />
            <SelectRow label="Date format" value={String(get('data_formats', 'date_format') ?? 'YYYY-MM-DD')} data={DATE_FORMATS} onChange={(v) => set('data_formats', 'date_format', v)} />
            <SelectRow label="Timestamp format" value={String(get('data_formats', 'timestamp_format') ?? '24h')} data={TIMESTAMP_FORMATS} onChange={(v) => set('data_formats', 'timestamp_format', v)} />
          </>
        )}
      </SettingsPanel>
    </>
  );
}
