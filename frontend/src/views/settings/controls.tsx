// The rows every settings section is built from.
import { Button, Group, NumberInput, Select, Stack, Switch, Text } from '@mantine/core';
import type { ReactNode } from 'react';

import { LabelText } from '../../components/LabelText';
import { SectionHeading } from '../../components/SectionHeading';

export function SectionHeader({ title, description, actions }: { title: string; description?: string; actions?: ReactNode }) {
  return <SectionHeading title={title} description={description} actions={actions} size="h4" mb="md" />;
}

export function ResetButton({ onClick }: { onClick(): void }) {
  return (
    <Button size="xs" variant="default" onClick={onClick}>
      Reset
    </Button>
  );
}

export function SettingRow({ label, description, children }: { label: string; description?: string | undefined; children: ReactNode }) {
  return (
    <Group justify="space-between" wrap="nowrap" className="setting-row" gap="lg">
      <LabelText label={label} description={description} className="setting-row-text" />
      <div className="setting-row-control">{children}</div>
    </Group>
  );
}

export function SettingsPanel({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <div className="settings-panel">
      {title && (
        <Text size="xs" fw={700} tt="uppercase" c="dimmed" className="settings-panel-title">
          {title}
        </Text>
      )}
      <Stack gap={0}>{children}</Stack>
    </div>
  );
}

export function SwitchRow({ label, description, checked, onChange }: { label: string; description?: string; checked: boolean; onChange(value: boolean): void }) {
  return (
    <SettingRow label={label} description={description}>
      <Switch aria-label={label} checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
    </SettingRow>
  );
}

interface NumberRowProps {
  label: string;
  description?: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  suffix?: string;
  onChange(value: number): void;
}

/** The bounds limit the input; any number typed is taken, and an emptied field gives 0. */
export function NumberRow({ label, description, value, min, max, step, suffix, onChange }: NumberRowProps) {
  return (
    <SettingRow label={label} description={description}>
      <NumberInput
        aria-label={label}
        w={140}
        min={min}
        max={max}
        step={step}
        suffix={suffix}
        value={value}
        onChange={(next) => onChange(typeof next === 'number' ? next : Number(next) || 0)}
      />
    </SettingRow>
  );
}

export function SelectRow({
  label,
  description,
  value,
  data,
  onChange,
  width = 220,
}: {
  label: string;
  description?: string;
  value: string;
  data: { value: string; label: string }[];
  onChange(value: string): void;
  width?: number;
}) {
  return (
    <SettingRow label={label} description={description}>
      <Select
        aria-label={label}
        w={width}
        data={data}
        value={value}
        allowDeselect={false}
        onChange={(next) => next !== null && onChange(next)}
        comboboxProps={{ withinPortal: true, zIndex: 500 }}
      />
    </SettingRow>
  );
}
