import { Paper, Select, Stack, Text, Title } from '@mantine/core';

import type { SeriesReport } from '../../../api/data';
import type { StepProps } from './steps';
import { INFILL_METHODS } from './wizardState';

/** The fill methods the server applies to the variable: only those are offered. */
function offeredMethods(r: SeriesReport) {
  const offered = r.infill_methods;
  return offered ? INFILL_METHODS.filter((m) => offered.includes(m.value)) : INFILL_METHODS;
}

export function RepairStep({ state, dispatch }: StepProps) {
  const c = state.continuity;
  if (!c?.needs_transform) return <Text size="sm" c="dimmed">No repair is required for this dataset.</Text>;
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Repair gaps</Title>
        <Text size="sm" c="dimmed">Choose infill methods per variable. An audit trail is saved with the Raven artifacts.</Text>
      </div>
      {c.series_reports.map((r) => (
        <Paper key={r.variable} withBorder p="sm">
          <Text size="sm" fw={600}>{r.variable}</Text>
          <Text size="xs" c="dimmed" mb={6}>{`Recommended: ${r.recommended_methods.length > 0 ? r.recommended_methods.join(', ') : 'linear'}`}</Text>
          <Select
            label={`Infill method for ${r.variable}`}
            data={offeredMethods(r)}
            value={state.infill[r.variable] ?? r.recommended_methods[0] ?? 'linear'}
            allowDeselect={false}
            onChange={(v) => v && dispatch({ type: 'infill', variable: r.variable, method: v })}
          />
        </Paper>
      ))}
    </Stack>
  );
}
