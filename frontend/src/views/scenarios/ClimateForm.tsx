// The climate-change form: one change every month, a change per month, or a stress-test grid.
import { Button, Group, Menu, NumberInput, SegmentedControl, SimpleGrid, Stack, Switch, Text, TextInput } from '@mantine/core';
import { IconChevronDown } from '@tabler/icons-react';

import { type BuilderForm, CLIMATE_PRESETS, type ClimateMode, GRID_NOTE, gridLine, MONTHS, type Num, readGrid, switchClimateMode, toNumber } from './builderForm';
import { formatFactor } from './scenarioSummary';
import { petSwitchNote } from './scenarioViews';

export interface FormProps {
  form: BuilderForm;
  set(changes: Partial<BuilderForm>): void;
}

const factorHint = (value: Num) => {
  const n = toNumber(value);
  if (n === null) return ' ';
  const change = formatFactor(n);
  return change === '0%' ? 'Precipitation unchanged' : `${change} precipitation`;
};

function MonthlyTable({ form, set }: FormProps) {
  const setMonth = (key: 'monthlyTemperature' | 'monthlyPrecipitation', index: number, value: Num) =>
    set({ [key]: form[key].map((v, i) => (i === index ? value : v)) });
  return (
    <div>
      <table className="scenario-months" aria-label="Changes by month">
        <thead>
          <tr>
            <th scope="col" />
            {MONTHS.map((m) => (
              <th key={m} scope="col">
                {m}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          <tr>
            <th scope="row">Temperature (°C)</th>
            {MONTHS.map((m, i) => (
              <td key={m}>
                <NumberInput size="xs" hideControls step={0.1} aria-label={`${m} temperature change`} value={form.monthlyTemperature[i]} onChange={(v) => setMonth('monthlyTemperature', i, v)} />
              </td>
            ))}
          </tr>
          <tr>
            <th scope="row">Precipitation factor</th>
            {MONTHS.map((m, i) => (
              <td key={m}>
                <NumberInput size="xs" hideControls step={0.01} aria-label={`${m} precipitation factor`} value={form.monthlyPrecipitation[i]} onChange={(v) => setMonth('monthlyPrecipitation', i, v)} />
              </td>
            ))}
          </tr>
        </tbody>
      </table>
      <Text size="xs" c="dimmed" mt={6}>
        Temperature is added to each day in that month; precipitation is multiplied (1.1 adds 10%).
      </Text>
    </div>
  );
}

function GridForm({ form, set }: FormProps) {
  const grid = readGrid(form.gridTemperatures, form.gridFactors);
  return (
    <Stack gap="xs">
      <SimpleGrid cols={2}>
        <TextInput label="Temperature changes (°C)" value={form.gridTemperatures} onChange={(e) => set({ gridTemperatures: e.currentTarget.value })} />
        <TextInput label="Precipitation factors" value={form.gridFactors} onChange={(e) => set({ gridFactors: e.currentTarget.value })} />
      </SimpleGrid>
      <Text size="sm" data-testid="grid-line">
        {grid && grid.temperatures.length > 0 && grid.factors.length > 0 ? `${gridLine(grid)}. ${GRID_NOTE}` : GRID_NOTE}
      </Text>
    </Stack>
  );
}

export function ClimateForm({ form, set, editing, normalsShown, evaporationMethod }: FormProps & { editing: boolean; normalsShown: boolean; evaporationMethod: string | null }) {
  const petNote = normalsShown ? petSwitchNote(evaporationMethod, form.shiftNormals) : null;
  const modes = [
    { value: 'yearly', label: 'Same every month' },
    { value: 'monthly', label: 'By month' },
    ...(editing ? [] : [{ value: 'grid', label: 'Stress test grid' }]),
  ];
  return (
    <Stack gap="sm">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <Text size="sm" c="dimmed">
          Shift temperature and scale precipitation over the whole simulation (delta method). Use changes from a climate projection for your basin; the presets are illustrative.
        </Text>
        <Menu position="bottom-end" withinPortal>
          <Menu.Target>
            <Button variant="default" size="xs" rightSection={<IconChevronDown size={14} />} style={{ flexShrink: 0 }}>
              Presets
            </Button>
          </Menu.Target>
          <Menu.Dropdown>
            {CLIMATE_PRESETS.filter((p) => !(editing && p.apply.climateMode === 'grid')).map((preset) => (
              <Menu.Item key={preset.label} onClick={() => set(preset.apply)}>
                {preset.label}
              </Menu.Item>
            ))}
          </Menu.Dropdown>
        </Menu>
      </Group>
      <SegmentedControl
        aria-label="How the change varies"
        data={modes}
        value={form.climateMode}
        onChange={(mode) => set(switchClimateMode(form, mode as ClimateMode))}
      />
      {form.climateMode === 'yearly' && (
        <SimpleGrid cols={2}>
          <NumberInput label="Temperature change (°C)" step={0.1} value={form.temperatureDelta} onChange={(v) => set({ temperatureDelta: v })} />
          <NumberInput
            label="Precipitation factor"
            description={factorHint(form.precipitationFactor)}
            inputWrapperOrder={['label', 'input', 'description', 'error']}
            step={0.01}
            value={form.precipitationFactor}
            onChange={(v) => set({ precipitationFactor: v })}
          />
        </SimpleGrid>
      )}
      {form.climateMode === 'monthly' && <MonthlyTable form={form} set={set} />}
      {form.climateMode === 'grid' && <GridForm form={form} set={set} />}
      <NumberInput
        label="Evaporation factor"
        description="Scales potential evapotranspiration forcing and monthly average evaporation."
        step={0.01}
        maw={320}
        value={form.petFactor}
        onChange={(v) => set({ petFactor: v })}
      />
      {normalsShown && (
        <Switch
          label="Shift them too"
          description="The model has monthly temperature normals; shift them by the same changes."
          checked={form.shiftNormals}
          onChange={(e) => set({ shiftNormals: e.currentTarget.checked })}
        />
      )}
      {petNote && (
        <Text size="xs" c="dimmed" mt={-8} pl={normalsShown ? 50 : 0} data-testid="pet-switch-note">
          {petNote}
        </Text>
      )}
      <div>
        <SimpleGrid cols={2}>
          <NumberInput label="Projection start year" min={2025} max={2100} allowDecimal={false} value={form.startYear} onChange={(v) => set({ startYear: v })} />
          <NumberInput label="Projection end year" min={2025} max={2100} allowDecimal={false} value={form.endYear} onChange={(v) => set({ endYear: v })} />
        </SimpleGrid>
        <Text size="xs" c="dimmed" mt={4}>
          A label saved with the scenario. The change applies to every year simulated.
        </Text>
      </div>
    </Stack>
  );
}
