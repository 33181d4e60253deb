// The parameters form (set or scale parameters, or start from a calibration) and the
// parameter ensemble form (parameters to vary with their multiplier ranges).
import { Checkbox, Group, NumberInput, ScrollArea, SegmentedControl, Select, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconSearch } from '@tabler/icons-react';
import { useState } from 'react';

import { type CalibrationChoice, ensembleRange, offeredOrder, type OfferedParameter, type ParameterEdit, scaledCalibratedValues } from './builderForm';
import type { FormProps } from './ClimateForm';
import { formatNumber } from './scenarioSummary';

const CURRENT = 'current';
const STORED = 'stored';

function ParameterList({ offered, chosen, children, label }: { offered: OfferedParameter[]; chosen: string[]; label: string; children(p: OfferedParameter): React.ReactNode }) {
  const [filter, setFilter] = useState('');
  const byName = new Map(offered.map((p) => [p.name, p]));
  const names = offeredOrder(
    offered.map((p) => p.name),
    chosen,
    filter,
  );
  return (
    <Stack gap={6}>
      <TextInput
        size="xs"
        aria-label={`Filter ${label.toLowerCase()}`}
        placeholder="Filter by name"
        leftSection={<IconSearch size={14} />}
        value={filter}
        onChange={(e) => setFilter(e.currentTarget.value)}
      />
      <ScrollArea.Autosize mah={240} type="auto" offsetScrollbars>
        <div className="scenario-parameter-list" role="list" aria-label={label}>
          {names.length === 0 && (
            <Text size="sm" c="dimmed" p="xs">
              No parameter matches.
            </Text>
          )}
          {names.map((name) => (
            <div key={name} role="listitem" className="scenario-parameter-row">
              {children(byName.get(name) ?? { name, current: null, suggestedMin: null, suggestedMax: null })}
            </div>
          ))}
        </div>
      </ScrollArea.Autosize>
    </Stack>
  );
}

const currentText = (p: OfferedParameter) => (p.current === null ? '' : `current ${formatNumber(p.current)}`);

export function ParametersForm({ form, set, offered, choices }: FormProps & { offered: OfferedParameter[]; choices: CalibrationChoice[] }) {
  const storedSet = form.calibrated && !choices.some((c) => c.id === form.calibrated?.id) ? form.calibrated : null;
  const options = [
    { value: CURRENT, label: 'Current values' },
    ...(storedSet ? [{ value: STORED, label: storedSet.label }] : []),
    ...choices.map((c) => ({ value: c.id, label: c.label })),
  ];
  const selected = !form.calibrated ? CURRENT : storedSet ? STORED : (form.calibrated.id ?? CURRENT);
  const choose = (value: string | null) => {
    if (!value || value === CURRENT) set({ calibrated: null });
    else if (value !== STORED) {
      const choice = choices.find((c) => c.id === value);
      if (choice) set({ calibrated: { label: choice.label, id: choice.id, values: choice.values } });
    }
  };
  const setEdit = (name: string, edit: ParameterEdit | null) => {
    const next = { ...form.edits };
    if (edit) next[name] = edit;
    else delete next[name];
    set({ edits: next });
  };
  const calibratedCount = form.calibrated ? Object.keys(form.calibrated.values).length : 0;
  return (
    <Stack gap="sm">
      <Select label="Calibrated parameters" data={options} value={selected} onChange={choose} allowDeselect={false} comboboxProps={{ withinPortal: true }} />
      {form.calibrated && (
        <Text size="xs" c="dimmed">
          Starts from {calibratedCount} calibrated value{calibratedCount === 1 ? '' : 's'}; a parameter set below replaces its calibrated value, and one multiplied below scales it.
        </Text>
      )}
      <Title order={4} size="h6">
        Parameter changes
      </Title>
      <ParameterList offered={offered} chosen={Object.keys(form.edits)} label="Parameter changes">
        {(p) => {
          const edit = form.edits[p.name];
          const scaled = scaledCalibratedValues(form).find((s) => s.name === p.name);
          return (
            <Stack gap={2}>
              <Group gap="xs" wrap="nowrap" justify="space-between">
                <Checkbox
                  label={p.name}
                  description={currentText(p)}
                  checked={Boolean(edit)}
                  onChange={(e) => setEdit(p.name, e.currentTarget.checked ? { mode: 'multiply', value: 1.1 } : null)}
                />
                {edit && (
                  <Group gap="xs" wrap="nowrap">
                    <SegmentedControl
                      size="xs"
                      aria-label={`How ${p.name} changes`}
                      data={[
                        { value: 'multiply', label: 'Multiply' },
                        { value: 'set', label: 'Set to' },
                      ]}
                      value={edit.mode}
                      onChange={(mode) => setEdit(p.name, mode === 'set' ? { mode: 'set', value: p.current ?? '' } : { mode: 'multiply', value: 1.1 })}
                    />
                    <NumberInput size="xs" w={110} aria-label={`${p.name} ${edit.mode === 'set' ? 'value' : 'multiplier'}`} value={edit.value} onChange={(value) => setEdit(p.name, { ...edit, value })} />
                  </Group>
                )}
              </Group>
              {scaled && (
                <Text size="xs" c="dimmed" data-testid="scaled-calibrated">
                  {`The calibrated ${formatNumber(scaled.value)} is written first, then multiplied: ${formatNumber(scaled.value)} × ${formatNumber(scaled.factor)} = ${formatNumber(scaled.result)}. Combining this scenario keeps that product.`}
                </Text>
              )}
            </Stack>
          );
        }}
      </ParameterList>
    </Stack>
  );
}

export function EnsembleForm({ form, set, offered }: FormProps & { offered: OfferedParameter[] }) {
  const byName = new Map(offered.map((p) => [p.name, p]));
  const toggle = (name: string, on: boolean) => {
    const next = { ...form.varied };
    if (on) next[name] = ensembleRange(byName.get(name));
    else delete next[name];
    set({ varied: next });
  };
  return (
    <Stack gap="sm">
      <NumberInput
        label="Members"
        description="Latin hypercube samples, each one run."
        min={2}
        max={20}
        allowDecimal={false}
        maw={200}
        value={form.members}
        onChange={(members) => set({ members })}
      />
      <Title order={4} size="h6">
        Parameters to vary
      </Title>
      <ParameterList offered={offered} chosen={Object.keys(form.varied)} label="Parameters to vary">
        {(p) => {
          const range = form.varied[p.name];
          return (
            <Group gap="xs" wrap="nowrap" justify="space-between">
              <Checkbox label={p.name} description={currentText(p)} checked={Boolean(range)} onChange={(e) => toggle(p.name, e.currentTarget.checked)} />
              {range && (
                <Group gap={6} wrap="nowrap">
                  <Text size="xs" c="dimmed">
                    Multiplier
                  </Text>
                  <NumberInput size="xs" w={80} step={0.05} aria-label={`${p.name} lowest multiplier`} value={range[0]} onChange={(v) => set({ varied: { ...form.varied, [p.name]: [v, range[1]] } })} />
                  <Text size="xs" c="dimmed">
                    to
                  </Text>
                  <NumberInput size="xs" w={80} step={0.05} aria-label={`${p.name} highest multiplier`} value={range[1]} onChange={(v) => set({ varied: { ...form.varied, [p.name]: [range[0], v] } })} />
                </Group>
              )}
            </Group>
          );
        }}
      </ParameterList>
    </Stack>
  );
}
