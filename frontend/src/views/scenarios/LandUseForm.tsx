// The land-use form: three trends in percent of the eligible HRUs, and a few starting points.
import { Alert, Button, Group, Slider, Stack, Text } from '@mantine/core';

import type { ClassChange } from '../../api/scenarios';
import { landUseTrends } from './builderForm';
import type { FormProps } from './ClimateForm';
import { presetsFor, trendBlocked } from './landUseApplies';

const signed = (v: number) => (v > 0 ? `+${v}%` : v < 0 ? `\u2212${-v}%` : '0%');
const MARKS = [-50, -25, 0, 25, 50].map((value) => ({ value, label: signed(value) }));

function PercentSlider({ label, value, onChange }: { label: string; value: number; onChange(value: number): void }) {
  return (
    <div>
      <Group justify="space-between" mb={4}>
        <Text size="sm" fw={500} component="span">
          {label}
        </Text>
        <Text size="sm" c="dimmed" component="span">
          {signed(value)}
        </Text>
      </Group>
      <Slider
        min={-50}
        max={50}
        step={5}
        marks={MARKS}
        label={signed}
        thumbLabel={label}
        aria-label={label}
        value={value}
        onChange={onChange}
        mb="lg"
        // The end marks' labels stand half outside the track: kept inside the form.
        mx="md"
        // A signed change reads from its place on the track, not as a bar from −50.
        styles={{ bar: { display: 'none' } }}
      />
    </div>
  );
}

/** Which class each class becomes under the trends set, as the model pairs them (elevation bands kept). */
function ClassChanges({ form, changes }: Pick<FormProps, 'form'> & { changes: Record<string, ClassChange[] | null> | undefined }) {
  if (!changes) return null;
  const shown = landUseTrends(form)
    .filter((trend) => trend in changes)
    .map((trend) => ({ trend, list: changes[trend] ?? [], blocked: trendBlocked(changes, trend) }));
  if (shown.length === 0) return null;
  return (
    <Stack gap={2} data-testid="land-use-class-changes">
      {shown.map(({ trend, list, blocked }) => (
        <Text key={trend} size={blocked ? 'sm' : 'xs'} c={blocked ? 'red' : 'dimmed'} fw={blocked ? 500 : undefined}>
          {trend[0]!.toUpperCase() + trend.slice(1)}:{' '}
          {blocked ? `can\u2019t apply, ${blocked}.` : list.map((c) => `${c.from} \u2192 ${c.to}`).join(', ')}
        </Text>
      ))}
    </Stack>
  );
}

/** The presets the model's classes allow, and beside them the ones they don't, with why. */
function Presets({ set, changes }: Pick<FormProps, 'set'> & { changes: Record<string, ClassChange[] | null> | undefined }) {
  const { offered, withheld } = presetsFor(changes);
  return (
    <Stack gap={4}>
      <Group gap="xs">
        {offered.map((preset) => (
          <Button
            key={preset.label}
            size="xs"
            variant="default"
            onClick={() => set({ urbanization: preset.values[0], deforestation: preset.values[1], agriculture: preset.values[2] })}
          >
            {preset.label}
          </Button>
        ))}
      </Group>
      {withheld.length > 0 && (
        <Alert color="yellow" variant="light" p="xs" data-testid="land-use-presets-withheld">
          <Text size="sm">Not offered for this model&rsquo;s classes:</Text>
          {withheld.map((w) => (
            <Text key={w.label} size="sm">
              <b>{w.label}</b>{' \u2014 '}{w.reasons.join('; ')}.
            </Text>
          ))}
        </Alert>
      )}
    </Stack>
  );
}

export function LandUseForm({ form, set, changes }: FormProps & { changes?: Record<string, ClassChange[] | null> | undefined }) {
  return (
    <Stack gap="sm">
      <Text size="sm" c="dimmed">
        Reassigns a share of HRUs between land-cover classes in the project RVH.
      </Text>
      <Presets set={set} changes={changes} />
      <PercentSlider label="Urban area" value={form.urbanization} onChange={(urbanization) => set({ urbanization })} />
      {/* Shown as the change of forest cover: the negative of the deforestation percent. */}
      <PercentSlider label="Forest cover" value={form.deforestation === 0 ? 0 : -form.deforestation} onChange={(v) => set({ deforestation: v === 0 ? 0 : -v })} />
      <PercentSlider label="Agriculture" value={form.agriculture} onChange={(agriculture) => set({ agriculture })} />
      <ClassChanges form={form} changes={changes} />
    </Stack>
  );
}
