// The visual editors of the watershed (.rvh), initial conditions (.rvc) and time series
// (.rvt) files.
import { ActionIcon, Button, Checkbox, FileButton, Group, NumberInput, Select, SimpleGrid, Stack, Table, Text, TextInput } from '@mantine/core';
import { IconTrash } from '@tabler/icons-react';
import { useEffect } from 'react';

import { DataFilePicker } from './DataFilePicker';
import { todayUtc } from './frame';
import { ParseWarnings, Section } from './parts';
import { defaultUniform, parseRvc, type RvcConfig, type UniformCondition, variableRange, writeRvc } from './rvcModel';
import { type Hru, parseRvh, type RvhConfig, writeRvh } from './rvhModel';
import { newObservation, parseRvt, pointsFromCsv, rvtRole, type RvtConfig, writeRvt } from './rvtModel';
import { useVisualConfig, type VisualEditorProps } from './useVisualConfig';

const num = (v: string | number, fallback = 0) => (typeof v === 'number' ? v : fallback);

const rvh = { parse: (t: string) => parseRvh(t).config, write: (c: RvhConfig, t: string) => writeRvh(c, t) };

export function RvhEditor(props: VisualEditorProps) {
  const { config, setConfig, readOnly } = useVisualConfig(props, rvh.parse, rvh.write);
  const setHru = (i: number, patch: Partial<Hru>) => setConfig((c) => ({ ...c, hrus: c.hrus.map((h, k) => (k === i ? { ...h, ...patch } : h)) }));
  const field = (i: number, key: keyof Hru, label: string) => (
    <NumberInput size="xs" label={label} value={config.hrus[i]![key] as number} disabled={readOnly} onChange={(v) => setHru(i, { [key]: num(v, config.hrus[i]![key] as number) })} />
  );
  return (
    <Stack gap="md" data-testid="rvh-visual-editor">
      <ParseWarnings ext="rvh" warnings={props.warnings} />
      <Section title="Basin configuration" description={`${config.hrus.length} ${config.hrus.length === 1 ? 'HRU' : 'HRUs'} defined`}>
        <Group>
          <NumberInput label="Number of Subbasins" value={config.subbasins.length || config.subbasinCount || 0} min={0} disabled={readOnly || config.subbasins.length > 0} onChange={(v) => setConfig((c) => ({ ...c, subbasinCount: num(v) }))} />
          <NumberInput label="Total HRUs" value={config.hrus.length} disabled />
        </Group>
        {config.hrus.length === 0 && <Text size="sm" c="dimmed">No HRUs defined</Text>}
        {config.hrus.map((h, i) => (
          <Stack key={h.id} gap={4} p="sm" style={{ border: '1px solid var(--border)', borderRadius: 8 }}>
            <Group justify="space-between"><Text size="sm" fw={600}>HRU {h.id}</Text>
              <ActionIcon variant="subtle" color="red" aria-label={`Delete HRU ${h.id}`} disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, hrus: c.hrus.filter((_, k) => k !== i) }))}><IconTrash size={16} /></ActionIcon>
            </Group>
            <SimpleGrid cols={{ base: 2, lg: 5 }}>
              {field(i, 'area', 'Area (km²)')}
              {field(i, 'elevation', 'Elevation (m)')}
              {field(i, 'latitude', 'Latitude (°)')}
              {field(i, 'longitude', 'Longitude (°)')}
              {field(i, 'basinId', 'Basin ID')}
              <Select size="xs" label="Land use" data={[...new Set(['FOREST', 'GRASS', 'URBAN', 'WATER', 'WETLAND', 'AGRICULTURE', h.landUse])]} value={h.landUse} disabled={readOnly} onChange={(v) => v && setHru(i, { landUse: v })} />
              <Select size="xs" label="Vegetation" data={[...new Set(['FOREST', 'GRASS', 'SHRUB', 'CROP', 'BARE', h.vegetation])]} value={h.vegetation} disabled={readOnly} onChange={(v) => v && setHru(i, { vegetation: v })} />
              <TextInput size="xs" label="Soil profile" value={h.soilProfile} disabled={readOnly} onChange={(e) => setHru(i, { soilProfile: e.currentTarget.value })} />
              {field(i, 'slope', 'Slope (°)')}
              {field(i, 'aspect', 'Aspect (°)')}
            </SimpleGrid>
          </Stack>
        ))}
      </Section>
    </Stack>
  );
}

const rvc = { parse: (t: string) => parseRvc(t).config, write: (c: RvcConfig, t: string) => writeRvc(c, t) };

/** The file's uniform conditions, then the usual ones it does not set, shown as defaults. */
function uniformRows(uniform: readonly UniformCondition[]): { variable: string; value: number | undefined; fallback: number }[] {
  const rows = uniform.map((u) => ({ variable: u.variable, value: u.value as number | undefined, fallback: u.value }));
  for (const d of defaultUniform()) if (!uniform.some((u) => u.variable.toUpperCase() === d.variable)) rows.push({ variable: d.variable, value: undefined, fallback: d.value });
  return rows;
}

function withUniform(uniform: readonly UniformCondition[], variable: string, value: number): UniformCondition[] {
  return uniform.some((u) => u.variable === variable) ? uniform.map((u) => (u.variable === variable ? { ...u, value } : u)) : [...uniform, { variable, value }];
}

export function RvcEditor(props: VisualEditorProps) {
  const { config, setConfig, readOnly } = useVisualConfig(props, rvc.parse, rvc.write);
  const empty = props.text.trim() === '';
  return (
    <Stack gap="md" data-testid="rvc-visual-editor">
      <ParseWarnings ext="rvc" warnings={props.warnings} />
      {empty && (
        <Section title="Empty initial conditions file" description={`${props.filename} is blank on disk. Source stays empty until you apply the default template or edit values, then save.`}>
          <Button size="xs" w="fit-content" disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, uniform: defaultUniform() }))}>Apply default template</Button>
        </Section>
      )}
      <Section title="Uniform initial conditions" description="Applied to all HRUs unless overridden by HRU-specific conditions">
        {config.uniform.length === 0 && (
          <Text size="sm" c="dimmed" data-testid="rvc-defaults-note">
            The file sets no uniform initial conditions. The fields show defaults, not values of the file; a value typed in is added to it.
          </Text>
        )}
        <SimpleGrid cols={{ base: 1, md: 3 }}>
          {uniformRows(config.uniform).map(({ variable, value, fallback }) => {
            const range = variableRange(variable);
            return (
              <NumberInput key={variable} label={`${variable}${range.unit ? ` (${range.unit})` : ''}`} description={value === undefined ? 'Default: not in the file' : undefined}
                placeholder={value === undefined ? String(fallback) : undefined} min={range.min} max={range.max} value={value ?? ''} disabled={readOnly}
                onChange={(v) => setConfig((c) => ({ ...c, uniform: withUniform(c.uniform, variable, num(v)) }))} />
            );
          })}
        </SimpleGrid>
      </Section>
      <Section title="HRU-Specific Conditions" description="Override uniform conditions for individual HRUs — these take precedence"
        actions={<Button size="xs" variant="light" disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, hrus: [...c.hrus, { hru: c.hrus.length + 1, soil0: 0, soil1: 0, snow: 0, snowLiq: 0, temperature: 0 }] }))}>Add HRU override</Button>}>
        {config.hrus.length === 0 ? <Text size="sm" c="dimmed">No HRU-specific overrides</Text> : config.hrus.map((h, i) => {
          const set = (patch: Partial<typeof h>) => setConfig((c) => ({ ...c, hrus: c.hrus.map((x, k) => (k === i ? { ...x, ...patch } : x)) }));
          return (
            <SimpleGrid key={i} cols={6}>
              <NumberInput size="xs" label="HRU" value={h.hru} disabled={readOnly} onChange={(v) => set({ hru: num(v) })} />
              <NumberInput size="xs" label="Soil Layer 1 (mm)" value={h.soil0} disabled={readOnly} onChange={(v) => set({ soil0: num(v) })} />
              <NumberInput size="xs" label="Soil Layer 2 (mm)" value={h.soil1} disabled={readOnly} onChange={(v) => set({ soil1: num(v) })} />
              <NumberInput size="xs" label="Snow (mm SWE)" value={h.snow} disabled={readOnly} onChange={(v) => set({ snow: num(v) })} />
              <NumberInput size="xs" label="Liquid snow (mm)" value={h.snowLiq} disabled={readOnly} onChange={(v) => set({ snowLiq: num(v) })} />
              <NumberInput size="xs" label="Temperature (°C)" min={-30} max={30} value={h.temperature} disabled={readOnly} onChange={(v) => set({ temperature: Math.min(30, Math.max(-30, num(v))) })} />
            </SimpleGrid>
          );
        })}
      </Section>
    </Stack>
  );
}

export function RvtEditor(props: VisualEditorProps) {
  const { filename, rvtAttach, onRvtAttachDone } = props;
  const { config, setConfig, readOnly } = useVisualConfig(props, (t) => parseRvt(t, filename).config, (c: RvtConfig, t) => writeRvt(c, t, filename));
  const role = rvtRole(props.text);
  useEffect(() => {
    if (!rvtAttach) return;
    setConfig((c) =>
      rvtAttach.role === 'forcing'
        ? { ...c, gauges: c.gauges.map((g, i) => (i === 0 ? { ...g, useExternal: true, externalFile: rvtAttach.file } : g)) }
        : { ...c, observations: c.observations.map((o, i) => (i === 0 ? { ...o, useExternal: true, externalFile: rvtAttach.file } : o)) },
    );
    onRvtAttachDone?.();
  }, [rvtAttach, onRvtAttachDone, setConfig]);
  const points = config.gauges[0]?.points.length ? config.gauges[0].points : config.points;
  const setPoints = (list: typeof points) => setConfig((c) => ({ ...c, points: list, gauges: c.gauges.map((g, i) => (i === 0 && (g.points.length > 0 || !g.useExternal) ? { ...g, points: list } : g)) }));
  return (
    <Stack gap="md" data-testid="rvt-visual-editor">
      <ParseWarnings ext="rvt" warnings={props.warnings} />
      {role === 'forcing_fragment' && <Text size="sm" c="dimmed">This file is referenced by the main .rvt manifest. Edit the inline time series below, or switch to Source for the raw Raven format.</Text>}
      {role === 'observation_fragment' && <Text size="sm" c="dimmed">This file holds inline observation data referenced by the main .rvt manifest. Use Source to edit the full series safely.</Text>}
      <Section title="Meteorological stations" description="Define weather data sources">
        {config.gauges.map((g, i) => {
          const set = (patch: Partial<typeof g>) => setConfig((c) => ({ ...c, gauges: c.gauges.map((x, k) => (k === i ? { ...x, ...patch } : x)) }));
          return (
            <Stack key={i} gap={4} p="sm" style={{ border: '1px solid var(--border)', borderRadius: 8 }}>
              <Group justify="space-between"><Text size="sm" fw={600}>{g.name}</Text><ActionIcon variant="subtle" color="red" aria-label={`Delete gauge ${g.name}`} disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, gauges: c.gauges.filter((_, k) => k !== i) }))}><IconTrash size={16} /></ActionIcon></Group>
              <SimpleGrid cols={3}>
                <NumberInput size="xs" label="Latitude" value={g.latitude} disabled={readOnly} onChange={(v) => set({ latitude: num(v, g.latitude) })} />
                <NumberInput size="xs" label="Longitude" value={g.longitude} disabled={readOnly} onChange={(v) => set({ longitude: num(v, g.longitude) })} />
                <NumberInput size="xs" label="Elevation" value={g.elevation} disabled={readOnly} onChange={(v) => set({ elevation: num(v, g.elevation) })} />
              </SimpleGrid>
              <Checkbox label="Use external data file" checked={g.useExternal} disabled={readOnly} onChange={(e) => set({ useExternal: e.currentTarget.checked })} />
              {g.useExternal && <DataFilePicker projectId={props.projectId} filename={filename} role="forcing" label="Data file" placeholder="forcing_data.tb0" description="Files must live in the model input folder for Raven to read them." value={g.externalFile} disabled={readOnly} onChange={(name) => set({ externalFile: name })} />}
            </Stack>
          );
        })}
      </Section>
      <Section title="Observation stations" description="Streamflow and reservoir observations"
        actions={<Button size="xs" variant="light" disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, observations: [...c.observations, newObservation(String(c.observations.length + 1))] }))}>Add station</Button>}>
        {config.observations.map((o, i) => {
          const set = (patch: Partial<typeof o>) => setConfig((c) => ({ ...c, observations: c.observations.map((x, k) => (k === i ? { ...x, ...patch } : x)) }));
          return (
            <Group key={i} align="flex-end" grow>
              <Select size="xs" label="Observation type" data={[{ value: 'HYDROGRAPH', label: 'Streamflow (Hydrograph)' }, { value: 'STAGE', label: 'Water Level (Stage)' }, { value: 'RESERVOIR_STAGE', label: 'Reservoir stage' }, { value: 'RESERVOIR_INFLOW', label: 'Reservoir inflow' }]} value={o.type} disabled={readOnly} onChange={(v) => v && set({ type: v as typeof o.type })} />
              <TextInput size="xs" label="Station ID" value={o.station} disabled={readOnly} onChange={(e) => set({ station: e.currentTarget.value })} />
              <DataFilePicker projectId={props.projectId} filename={filename} role="observation" label="Data file" placeholder="observed_flow.tb0" value={o.externalFile} disabled={readOnly} onChange={(name) => set({ externalFile: name, useExternal: true })} />
              <ActionIcon variant="subtle" color="red" aria-label={`Delete observation station ${o.station}`} disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, observations: c.observations.filter((_, k) => k !== i) }))}><IconTrash size={16} /></ActionIcon>
            </Group>
          );
        })}
      </Section>
      <Section title="Time series data" description={`${points.length} data ${points.length === 1 ? 'point' : 'points'}`}
        actions={
          <Group gap="xs">
            <FileButton accept=".csv,.txt" onChange={(file) => void file?.text().then((t) => setPoints(pointsFromCsv(t)))}>{(p) => <Button size="xs" variant="default" disabled={readOnly} {...p}>Upload CSV</Button>}</FileButton>
            <Button size="xs" variant="light" disabled={readOnly} onClick={() => setPoints([...points, { date: todayUtc(), time: '00:00:00', precip: 0, tempMax: 0, tempMin: 0 }])}>Add Row</Button>
          </Group>
        }>
        {points.length === 0 ? <Text size="sm" c="dimmed">No data points. Click &quot;Add Row&quot; or upload a CSV file.</Text> : (
          <Table withTableBorder>
            <Table.Thead><Table.Tr><Table.Th>Date</Table.Th><Table.Th>Time</Table.Th><Table.Th>Precip (mm)</Table.Th><Table.Th>Temp max (°C)</Table.Th><Table.Th>Temp min (°C)</Table.Th><Table.Th /></Table.Tr></Table.Thead>
            <Table.Tbody>
              {points.slice(0, 200).map((p, i) => (
                <Table.Tr key={i}>
                  <Table.Td>{p.date}</Table.Td><Table.Td>{p.time}</Table.Td><Table.Td>{p.precip}</Table.Td><Table.Td>{p.tempMax}</Table.Td><Table.Td>{p.tempMin}</Table.Td>
                  <Table.Td><ActionIcon size="sm" variant="subtle" color="red" aria-label={`Delete data point ${i + 1}`} disabled={readOnly} onClick={() => setPoints(points.filter((_, k) => k !== i))}><IconTrash size={14} /></ActionIcon></Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        )}
      </Section>
    </Stack>
  );
}
