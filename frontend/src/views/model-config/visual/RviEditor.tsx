// The visual editor of the main .rvi file.
import { ActionIcon, Badge, Button, Checkbox, Group, NumberInput, Select, SimpleGrid, Stack, Switch, Text, TextInput } from '@mantine/core';
import { IconArrowRight, IconGripVertical, IconTrash } from '@tabler/icons-react';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';

import { projectsApi } from '../../../api/projects';
import { queryKeys } from '../../../api/queries';
import { DateField } from '../../../components/DateField';
import { LabelText } from '../../../components/LabelText';
import { algorithmsOf, defaultFromOf, defaultToOf, firstAlgorithmOf, fromOptionsOf, parametersOf, processEntry, PROCESSES, toOptionsOf } from '../../../lib/raven';
import { Section } from './parts';
import { type CustomOutput, type MethodKey, parseRvi, type RviConfig, type RviProcess, advancedOutputs, tickedOptionIds, withTickedOptions, writeRvi } from './rviModel';
import { useVisualConfig, type VisualEditorProps } from './useVisualConfig';

const METRICS = ['NASH_SUTCLIFFE', 'RMSE', 'KLING_GUPTA', 'R2', 'NSE', 'PBIAS', 'ABSERR'];
const CALENDARS = [
  { value: 'GREGORIAN', label: 'Gregorian (Standard)' },
  { value: 'PROLEPTIC_GREGORIAN', label: 'Proleptic Gregorian' },
  { value: 'JULIAN', label: 'Julian' },
  { value: '360_DAY', label: '360-day' },
  { value: 'NO_LEAP', label: 'No Leap (365 days)' },
];
const METHOD_FIELDS: { key: MethodKey; label: string; help: string; choices: [string, string][] }[] = [
  { key: 'soilModel', label: 'Soil model', help: 'Soil column structure used by the model', choices: [['SOIL_TWO_LAYER', 'Two-layer soil'], ['SOIL_MULTILAYER', 'Multilayer soil'], ['SOIL_ONE_LAYER', 'One-layer soil']] },
  { key: 'evaporation', label: 'Evaporation', help: 'Potential evapotranspiration method', choices: [['PET_OUDIN', 'Oudin PET'], ['PET_HARGREAVES_1985', 'Hargreaves 1985'], ['PET_PENMAN_MONTEITH', 'Penman–Monteith'], ['PET_FROMFILE', 'From file / gauge']] },
  { key: 'routing', label: 'Routing', help: 'In-reach channel routing method', choices: [['ROUTE_NONE', 'None'], ['ROUTE_DIFFUSIVE_WAVE', 'Diffusive wave'], ['ROUTE_MUSKINGUM', 'Muskingum'], ['ROUTE_MUSKINGUM_CUNGE', 'Muskingum–Cunge']] },
  { key: 'catchmentRoute', label: 'Catchment routing', help: 'Subbasin-to-outlet routing method', choices: [['ROUTE_DUMP', 'Dump to outlet'], ['ROUTE_NONE', 'None'], ['ROUTE_RAVEN', 'Raven routing']] },
  { key: 'rainSnowFraction', label: 'Rain / Snow Partition', help: 'Rain versus snow partitioning method', choices: [['RAINSNOW_HBV', 'HBV rain/snow partition'], ['RAINSNOW_DINGMAN', 'Dingman'], ['RAINSNOW_DATA', 'From file / gauge']] },
  { key: 'potentialMelt', label: 'Potential melt', help: 'Snowmelt potential calculation method', choices: [['POTMELT_DEGREE_DAY', 'Degree-day melt'], ['POTMELT_HBV', 'HBV melt']] },
  { key: 'method', label: 'Process ordering', help: 'How hydrologic processes are ordered during a time step', choices: [['ORDERED_SERIES', 'Ordered series']] },
];
const GROUPS: [string, string][] = [['standard', 'Standard Raven outputs'], ['flags', 'Output flags'], ['storage', 'Storage states'], ['forcing', 'Forcing fluxes'], ['flux', 'Model fluxes']];

const parse = (text: string) => parseRvi(text).config;
const write = (config: RviConfig, text: string) => writeRvi(config, text);

/** Choices with the file's own value kept when the list lacks it. */
const withCurrent = (choices: { value: string; label: string }[], current: string) => (current && !choices.some((c) => c.value === current) ? [...choices, { value: current, label: current }] : choices);

function OutputOptions({ projectId, config, setConfig, disabled }: { projectId: string; config: RviConfig; setConfig(u: (c: RviConfig) => RviConfig): void; disabled: boolean }) {
  const doc = useQuery({ queryKey: queryKeys.outputOptions(projectId), queryFn: () => projectsApi.getOutputOptions(projectId), enabled: Boolean(projectId), retry: false });
  const ticked = tickedOptionIds(config);
  const toggle = (id: string, on: boolean) =>
    setConfig((c) => {
      const ids = tickedOptionIds(c);
      if (on) ids.add(id);
      else ids.delete(id);
      return withTickedOptions(c, ids);
    });
  const data = doc.data;
  const options = data?.options ?? [];
  return (
    <Stack gap="sm">
      {!projectId && <Text size="sm" c="dimmed">Save this project to load model-specific output options. Flag toggles below still apply to the RVI.</Text>}
      {doc.isPending && projectId && <Text size="sm" c="dimmed">Loading output options for this model…</Text>}
      {GROUPS.map(([key, label]) => {
        const ids = data?.groups?.[key] ?? [];
        if (ids.length === 0) return null;
        return (
          <Stack key={key} gap={4}>
            <Text size="sm" fw={600}>{label}</Text>
            {ids.map((id) => {
              const option = options.find((o) => o.id === id);
              if (!option) return null;
              const standard = option.kind === 'standard';
              return (
                <Checkbox
                  key={id}
                  checked={standard || ticked.has(id)}
                  disabled={disabled || standard || (!option.available && !ticked.has(id))}
                  onChange={(e) => toggle(id, e.currentTarget.checked)}
                  label={
                    <Group gap={6}>
                      {option.label}
                      {!option.available && <Badge size="xs" color="gray">Unavailable</Badge>}
                    </Group>
                  }
                  description={[option.description, option.unavailable_reason, option.enables_results.length > 0 ? `Results: ${option.enables_results.join(', ')}` : ''].filter(Boolean).join(' · ')}
                />
              );
            })}
          </Stack>
        );
      })}
      <Group justify="space-between">
        <LabelText label="Advanced custom outputs" description="Manual :CustomOutput lines not covered by the catalog above" strong />
        <Button size="xs" variant="light" disabled={disabled} onClick={() => setConfig((c) => ({ ...c, customOutputs: [...c.customOutputs, { frequency: 'DAILY', statistic: 'AVERAGE', variable: 'SNOW', aggregation: 'BY_HRU' }] }))}>
          + Add Output
        </Button>
      </Group>
      {advancedOutputs(config).map((output) => {
        const index = config.customOutputs.indexOf(output);
        const set = (patch: Partial<CustomOutput>) => setConfig((c) => ({ ...c, customOutputs: c.customOutputs.map((o, i) => (i === index ? { ...o, ...patch } : o)) }));
        return (
          <Stack key={index} gap={4} p="sm" style={{ border: '1px solid var(--border)', borderRadius: 8 }}>
            <Group justify="space-between"><Text size="sm" fw={500}>Custom output</Text><Button size="compact-xs" variant="subtle" color="red" disabled={disabled} onClick={() => setConfig((c) => ({ ...c, customOutputs: c.customOutputs.filter((_, i) => i !== index) }))}>Remove</Button></Group>
            <SimpleGrid cols={4}>
              <Select size="xs" label="Frequency" data={withCurrent([{ value: 'DAILY', label: 'Daily' }, { value: 'MONTHLY', label: 'Monthly' }, { value: 'YEARLY', label: 'Yearly' }, { value: 'WATER_YEARLY', label: 'Water year' }], output.frequency)} value={output.frequency} disabled={disabled} onChange={(v) => v && set({ frequency: v })} />
              <Select size="xs" label="Statistic" data={withCurrent([{ value: 'AVERAGE', label: 'Average' }, { value: 'MAXIMUM', label: 'Maximum' }, { value: 'MINIMUM', label: 'Minimum' }, { value: 'RANGE', label: 'Range' }], output.statistic)} value={output.statistic} disabled={disabled} onChange={(v) => v && set({ statistic: v })} />
              <TextInput size="xs" label="Variable" placeholder="SNOW" value={output.variable} disabled={disabled} onChange={(e) => set({ variable: e.currentTarget.value })} />
              <Select size="xs" label="Aggregation" data={withCurrent([{ value: 'BY_HRU', label: 'By HRU' }, { value: 'BY_BASIN', label: 'By basin' }, { value: 'ENTIRE_WATERSHED', label: 'Entire watershed' }], output.aggregation)} value={output.aggregation} disabled={disabled} onChange={(v) => v && set({ aggregation: v })} />
            </SimpleGrid>
          </Stack>
        );
      })}
    </Stack>
  );
}

const CLOCK = /^([01]?\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d+)?)?$/;

/** The start time as Raven writes it (hh:mm:ss, 24 hours), typed as text so no locale's AM/PM form cuts it. */
function StartTimeInput({ value, disabled, onChange }: { value: string; disabled: boolean; onChange(v: string): void }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const valid = CLOCK.test(text.trim());
  return (
    <TextInput label="Start time" description="Simulation start time (hh:mm:ss)" placeholder="00:00:00" ff="monospace" value={text} disabled={disabled} error={valid ? undefined : 'Write the time as hh:mm:ss'}
      onChange={(e) => {
        const v = e.currentTarget.value;
        setText(v);
        const t = v.trim();
        if (CLOCK.test(t)) onChange(t.length <= 5 ? `${t.padStart(5, '0')}:00` : t);
      }} />
  );
}

function ProcessCard({ process, index, disabled, onChange, onDelete, onDrop }: { process: RviProcess; index: number; disabled: boolean; onChange(p: RviProcess): void; onDelete(): void; onDrop(from: number): void }) {
  const entry = processEntry(process.type);
  const label = entry?.label ?? process.type;
  const [about, setAbout] = useState(false);
  const algorithms = algorithmsOf(process.type);
  const algorithm = algorithms.find((a) => a.value === process.algorithm);
  const params = parametersOf(process.type, process.algorithm);
  const storages = (list: string[], current: string) => [...new Set([...list, current])];
  return (
    <Stack gap={6} p="sm" style={{ border: '1px solid var(--border)', borderRadius: 8 }} draggable={!disabled} onDragStart={(e) => e.dataTransfer.setData('text/plain', String(index))} onDragOver={(e) => e.preventDefault()} onDrop={(e) => onDrop(Number(e.dataTransfer.getData('text/plain')))} data-testid="rvi-process">
      <Group justify="space-between" wrap="nowrap">
        <Group gap={6} wrap="nowrap">
          <Badge variant="light" leftSection={<IconGripVertical size={12} />} title="Drag to reorder">{index + 1}</Badge>
          <Text fw={600} size="sm">{label}</Text>
          <Button size="compact-xs" variant="subtle" aria-label={`About ${label}`} onClick={() => setAbout((a) => !a)}>?</Button>
          <Group gap={4} wrap="nowrap"><Text size="xs" ff="monospace">{process.from}</Text><IconArrowRight size={12} /><Text size="xs" ff="monospace">{process.algorithm}</Text><IconArrowRight size={12} /><Text size="xs" ff="monospace">{process.to}</Text></Group>
        </Group>
        <ActionIcon variant="subtle" color="red" aria-label={`Delete process ${process.type}`} disabled={disabled} onClick={onDelete}><IconTrash size={16} /></ActionIcon>
      </Group>
      {about && <Text size="xs" c="dimmed">{entry?.description ?? process.type}</Text>}
      <SimpleGrid cols={{ base: 2, lg: 4 }}>
        <Select size="xs" label="Process type" description="Select the hydrologic process" data={withCurrent(PROCESSES.map((p) => ({ value: p.type, label: p.label })), process.type)} value={process.type} disabled={disabled}
          onChange={(type) => type && onChange({ type, algorithm: firstAlgorithmOf(type), from: defaultFromOf(type), to: defaultToOf(type), params: Object.fromEntries(parametersOf(type, firstAlgorithmOf(type)).map((p) => [p.name, p.default])), source: process.source })} />
        <Select size="xs" label="Algorithm" description={algorithm?.description ?? (process.algorithm ? `${process.algorithm}: not in the built-in catalogue` : 'Select algorithm')} data={withCurrent(algorithms.map((a) => ({ value: a.value, label: a.label })), process.algorithm)} value={process.algorithm} disabled={disabled}
          onChange={(value) => value && onChange({ ...process, algorithm: value, params: Object.fromEntries(parametersOf(process.type, value).map((p) => [p.name, p.default])) })} />
        <Select size="xs" label="From (storage)" description="Source storage compartment" data={storages(fromOptionsOf(process.type), process.from)} value={process.from} disabled={disabled} onChange={(v) => v && onChange({ ...process, from: v })} />
        <Select size="xs" label="To (storage)" description="Destination storage compartment" data={storages(toOptionsOf(process.type), process.to)} value={process.to} disabled={disabled} onChange={(v) => v && onChange({ ...process, to: v })} />
      </SimpleGrid>
      {(process.conditions ?? []).length > 0 && (
        <Stack gap={0} data-testid="rvi-process-conditions">
          <Text size="xs" fw={600}>Applies only where</Text>
          {process.conditions!.map((c, i) => <Text key={i} size="xs" ff="monospace" c="dimmed">{c.trim()}</Text>)}
        </Stack>
      )}
      {params.length > 0 && (
        <>
          <Text size="xs" fw={600}>Algorithm parameters</Text>
          <SimpleGrid cols={{ base: 2, lg: 4 }}>
            {params.map((p) => (
              <NumberInput key={p.name} size="xs" label={`${p.label}${p.required ? ' *' : ''} (${p.unit})`} description={p.help} min={p.min} max={p.max} step={p.step} disabled={disabled}
                value={typeof process.params?.[p.name] === 'number' ? (process.params[p.name] as number) : p.default}
                onChange={(v) => typeof v === 'number' && onChange({ ...process, params: { ...(process.params ?? {}), [p.name]: v } })} />
            ))}
          </SimpleGrid>
        </>
      )}
    </Stack>
  );
}

export function RviEditor(props: VisualEditorProps) {
  const { config, setConfig, readOnly } = useVisualConfig(props, parse, write);
  const steps = Math.floor((config.duration * 24) / (config.timeStep || 24));
  const setProcess = (i: number, p: RviProcess) => setConfig((c) => ({ ...c, processes: c.processes.map((x, k) => (k === i ? p : x)) }));
  return (
    <Stack gap="md" data-testid="rvi-visual-editor">
      <Section title="Basic settings" description="Run name, calendar, and evaluation metrics">
        <SimpleGrid cols={{ base: 1, md: 2 }}>
          <TextInput label="Run name" placeholder="model_run" description="Identifier for this model run" value={config.runName} disabled={readOnly} onChange={(e) => { const v = e.currentTarget.value; setConfig((c) => ({ ...c, runName: v })); }} />
          <Select label="Calendar system" description="Calendar system for date handling" data={withCurrent(CALENDARS, config.calendar)} value={config.calendar} disabled={readOnly} onChange={(v) => v && setConfig((c) => ({ ...c, calendar: v }))} />
        </SimpleGrid>
        <Switch label="Silent mode (suppress console output)" checked={config.silentMode} disabled={readOnly} onChange={(e) => { const v = e.currentTarget.checked; setConfig((c) => ({ ...c, silentMode: v })); }} />
        <Text size="sm" fw={500}>Evaluation metrics</Text>
        <Group gap="md">
          {METRICS.map((m) => (
            <Checkbox key={m} label={m.replace('_', ' ')} checked={config.metrics.includes(m)} disabled={readOnly}
              onChange={(e) => { const on = e.currentTarget.checked; setConfig((c) => ({ ...c, metrics: on ? [...c.metrics, m] : c.metrics.filter((x) => x !== m) })); }} />
          ))}
        </Group>
      </Section>
      <Section title="Simulation period" description="Start date, duration, and time step">
        <SimpleGrid cols={{ base: 2, md: 4 }}>
          <DateField label="Start date" description="Simulation start date" value={config.startDate} disabled={readOnly} onChange={(v) => setConfig((c) => ({ ...c, startDate: v }))} />
          <StartTimeInput value={config.startTime} disabled={readOnly} onChange={(v) => setConfig((c) => ({ ...c, startTime: v }))} />
          <NumberInput label="Duration (days)" description="Total simulation length in days" min={1} value={config.duration} disabled={readOnly} onChange={(v) => typeof v === 'number' && setConfig((c) => ({ ...c, duration: v }))} />
          <NumberInput label="Time step (hours)" description="Model time step in hours (24 for daily). Saved as hh:mm:ss." min={0.1} step={0.1} value={config.timeStep} disabled={readOnly} onChange={(v) => typeof v === 'number' && v > 0 && setConfig((c) => ({ ...c, timeStep: v }))} />
        </SimpleGrid>
        <Text size="sm"><b>Simulation summary:</b> {config.startDate} {config.startTime} for {config.duration} days at {config.timeStep} h steps ({steps} total steps).</Text>
      </Section>
      <Section title="Model methods" description="Top-level Raven model operation directives from the .rvi header">
        <SimpleGrid cols={{ base: 1, md: 2 }}>
          {METHOD_FIELDS.map((f) => (
            <Select key={f.key} label={f.label} description={f.help} data={withCurrent(f.choices.map(([value, label]) => ({ value, label })), config.methods[f.key])} value={config.methods[f.key]} disabled={readOnly} onChange={(v) => v && setConfig((c) => ({ ...c, methods: { ...c.methods, [f.key]: v } }))} />
          ))}
        </SimpleGrid>
      </Section>
      <Section title="Hydrologic processes" description="Define water cycle processes and drag their handles to reorder."
        actions={<Button size="xs" variant="light" disabled={readOnly} onClick={() => setConfig((c) => ({ ...c, processes: [...c.processes, { type: 'Precipitation', algorithm: firstAlgorithmOf('Precipitation'), from: defaultFromOf('Precipitation'), to: defaultToOf('Precipitation') }] }))}>Add process</Button>}>
        {config.processes.length === 0 ? (
          <Text size="sm" c="dimmed">No processes defined yet. Use &quot;Add process&quot; to start building your model.</Text>
        ) : (
          config.processes.map((p, i) => (
            <ProcessCard key={`${i}-${p.type}-${p.source ?? ''}`} process={p} index={i} disabled={readOnly} onChange={(next) => setProcess(i, next)}
              onDelete={() => setConfig((c) => ({ ...c, processes: c.processes.filter((_, k) => k !== i) }))}
              onDrop={(from) => setConfig((c) => { if (from === i || !c.processes[from]) return c; const list = [...c.processes]; const [moved] = list.splice(from, 1); list.splice(i, 0, moved!); return { ...c, processes: list }; })} />
          ))
        )}
      </Section>
      <Section title="Output options" description="Catalog outputs and custom :CustomOutput lines">
        <OutputOptions projectId={props.projectId} config={config} setConfig={setConfig} disabled={readOnly} />
      </Section>
    </Stack>
  );
}
