import { List, NumberInput, Select, SimpleGrid, Stack, Text, Title } from '@mantine/core';
import { useEffect } from 'react';

import type { Subbasin } from '../../model-config/visual/rvhModel';
import type { StepProps } from './steps';
import type { Mapping, WizardState } from './wizardState';
import { defaultSubbasin, effectiveSourceKind, expectedRole, EXTRA_VARIABLES, mappedVariable, SEMANTIC_TYPES, TEMPERATURE_ROLES } from './wizardState';

const EXTRA_CHOICES = [{ value: '', label: 'Not imported' }, ...EXTRA_VARIABLES.map((v) => ({ value: v, label: v }))];
// The kinds whose further columns the user maps; station exports map theirs themselves.
const EXTRA_KINDS = ['upload', 'generic_csv', 'reanalysis_grid'];

const MAPPED_KINDS = ['upload', 'generic_csv', 'reanalysis_grid', 'wsc_historical'];

/** `subbasins` is null when the model has no .rvh file. */
export function MapStep({ state, dispatch, subbasins }: StepProps & { subbasins: Subbasin[] | null }) {
  const kind = effectiveSourceKind(state) ?? state.family;
  const observation = expectedRole(state) === 'observation';
  const { mapping } = state;
  const set = (patch: Partial<typeof mapping>) => dispatch({ type: 'mapping', patch });

  // Preset to the gauged subbasin once the model's subbasins are known.
  useEffect(() => {
    if (!subbasins || subbasins.some((s) => s.id === mapping.subbasinId)) return;
    const id = defaultSubbasin(subbasins);
    if (id !== undefined) dispatch({ type: 'mapping', patch: { subbasinId: id } });
  }, [subbasins, mapping.subbasinId, dispatch]);

  const columns = state.columns.map((c) => ({ value: c, label: c }));
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Map to Raven variables</Title>
        <Text size="sm" c="dimmed">Confirm how imported columns map to Raven forcing or observation roles.</Text>
      </div>
      {kind === 'eccc_station' && (
        <div data-testid="eccc-columns">
          <Text size="sm">ECCC columns map automatically to the forcing series the file has:</Text>
          <List size="sm">
            {Object.entries(state.profile?.variable_columns ?? {}).map(([variable, column]) => (
              <List.Item key={variable}>{`${variable} from ${column}`}</List.Item>
            ))}
          </List>
        </div>
      )}
      {kind === 'existing_raven' && <Text size="sm">Existing Raven files are copied into the model input folder without CSV normalization.</Text>}
      {MAPPED_KINDS.includes(kind) && (
        <>
          <SimpleGrid cols={2}>
            <Select label="Semantic type" data={SEMANTIC_TYPES} value={mapping.semanticType} allowDeselect={false} onChange={(v) => v && set({ semanticType: v })} />
            {mapping.semanticType === 'temperature' && (
              <Select label="Temperature role" data={TEMPERATURE_ROLES} value={mapping.temperatureRole} allowDeselect={false} onChange={(v) => v && set({ temperatureRole: v })} />
            )}
            <Select label="Timestamp column" data={columns} value={mapping.timestampCol} searchable allowDeselect={false} onChange={(v) => v && set({ timestampCol: v })} />
            <Select label="Value column" data={columns} value={mapping.valueCol} searchable allowDeselect={false} onChange={(v) => v && set({ valueCol: v })} />
          </SimpleGrid>
          {EXTRA_KINDS.includes(kind) && !observation && ['PRECIP', 'TEMP_MAX', 'TEMP_MIN'].includes(mappedVariable(mapping) ?? '') && (
            <FurtherColumns state={state} set={set} />
          )}
          {mapping.semanticType === 'water_level' && (
            <Text size="sm" c="dimmed">Calibration defaults to HYDROGRAPH unless you choose STAGE as the observed variable on the Calibration page.</Text>
          )}
        </>
      )}
      {observation && kind !== 'existing_raven' && (
        subbasins && subbasins.length > 0 ? (
          <Select
            label="Subbasin"
            description="The subbasin whose outlet the observations belong to."
            data={subbasins.map((s) => ({ value: String(s.id), label: `${s.id} · ${s.name}${s.gauged ? ' (gauged)' : ''}` }))}
            value={String(mapping.subbasinId)}
            allowDeselect={false}
            onChange={(v) => v && set({ subbasinId: Number(v) })}
          />
        ) : (
          <NumberInput label="Subbasin" description="The subbasin whose outlet the observations belong to." allowDecimal={false} value={mapping.subbasinId}
            onChange={(v) => set({ subbasinId: typeof v === 'number' ? v : 1 })} />
        )
      )}
    </Stack>
  );
}

/** The table's other columns, each imported in the same pass as the forcing its name says, or not at all. */
function FurtherColumns({ state, set }: { state: WizardState; set(patch: Partial<Mapping>): void }) {
  const { mapping } = state;
  const others = state.columns.filter((c) => c !== mapping.timestampCol && c !== mapping.valueCol);
  if (others.length === 0) return null;
  return (
    <Stack gap={4} data-testid="further-columns">
      <Text size="sm" fw={600}>Further columns</Text>
      <Text size="xs" c="dimmed">{`Imported beside ${mappedVariable(mapping)} from “${mapping.valueCol}”, into the same file for the same gauge.`}</Text>
      <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="xs">
        {others.map((c) => (
          <Select
            key={c}
            label={c}
            size="xs"
            data={EXTRA_CHOICES}
            value={mapping.extra[c] ?? ''}
            allowDeselect={false}
            onChange={(v) => set({ extra: { ...mapping.extra, [c]: v ?? '' } })}
          />
        ))}
      </SimpleGrid>
    </Stack>
  );
}
