// The water-use form: withdrawals and minimum flows at subbasin outlets, all year or by month.
import { ActionIcon, Button, Group, NumberInput, SegmentedControl, Select, SimpleGrid, Stack, Text, TextInput, Title, Tooltip } from '@mantine/core';
import { IconPlus, IconTrash } from '@tabler/icons-react';

import type { ModelInputs } from '../../api/scenarioQueries';
import { type Flow, MONTHS, type Num } from './builderForm';
import type { FormProps } from './ClimateForm';

type Subbasins = ModelInputs['subbasins'];

function FlowRow({ flow, kind, index, subbasins, onChange, onRemove }: { flow: Flow; kind: string; index: number; subbasins: Subbasins; onChange(f: Flow): void; onRemove(): void }) {
  const label = `${kind} ${index + 1}`;
  const setMonth = (i: number, v: Num) => onChange({ ...flow, monthly: flow.monthly.map((m, j) => (j === i ? v : m)) });
  const note = subbasins.find((s) => s.id === flow.subbasin)?.withdrawalNote ?? null;
  return (
    <div className="scenario-flow" role="group" aria-label={label}>
      <Group gap="xs" align="flex-end" wrap="nowrap">
        {subbasins.length > 0 ? (
          <Select
            label="Subbasin"
            w={200}
            placeholder="Choose"
            data={subbasins.map((s) => ({ value: s.id, label: s.name ? `${s.id} \u00b7 ${s.name}` : s.id }))}
            value={flow.subbasin || null}
            onChange={(v) => onChange({ ...flow, subbasin: v ?? '' })}
            comboboxProps={{ withinPortal: true }}
          />
        ) : (
          <TextInput label="Subbasin" w={140} placeholder="Id" value={flow.subbasin} onChange={(e) => onChange({ ...flow, subbasin: e.currentTarget.value })} />
        )}
        <SegmentedControl
          aria-label={`${label}: all year or by month`}
          data={[
            { value: 'year', label: 'All year' },
            { value: 'month', label: 'By month' },
          ]}
          value={flow.byMonth ? 'month' : 'year'}
          onChange={(v) => onChange(v === 'month' ? { ...flow, byMonth: true, monthly: flow.monthly.map(() => flow.value) } : { ...flow, byMonth: false })}
        />
        {!flow.byMonth && <NumberInput label="Flow (m³/s)" w={130} step={0.1} value={flow.value} onChange={(value) => onChange({ ...flow, value })} />}
        <Tooltip label={`Remove ${label.toLowerCase()}`}>
          <ActionIcon variant="subtle" color="gray" size="lg" aria-label={`Remove ${label.toLowerCase()}`} onClick={onRemove} ml="auto">
            <IconTrash size={16} />
          </ActionIcon>
        </Tooltip>
      </Group>
      {kind === 'Withdrawal' && note && (
        <Text size="xs" c="orange" mt={4} data-testid="withdrawal-note">
          {note}
        </Text>
      )}
      {flow.byMonth && (
        <SimpleGrid cols={12} spacing={4} mt={6}>
          {MONTHS.map((m, i) => (
            <NumberInput key={m} size="xs" hideControls label={m} aria-label={`${label} ${m} flow`} value={flow.monthly[i]} onChange={(v) => setMonth(i, v)} />
          ))}
        </SimpleGrid>
      )}
    </div>
  );
}

function FlowList({ title, kind, flows, subbasins, onChange }: { title: string; kind: string; flows: Flow[]; subbasins: Subbasins; onChange(flows: Flow[]): void }) {
  const add = () => {
    const only = subbasins.length === 1 ? (subbasins[0]?.id ?? '') : '';
    onChange([...flows, { subbasin: only, byMonth: false, value: 0, monthly: Array<Num>(12).fill(0) }]);
  };
  return (
    <Stack gap={6}>
      <Group justify="space-between">
        <Title order={4} size="h6">
          {title}
        </Title>
        <Button size="xs" variant="light" leftSection={<IconPlus size={14} />} onClick={add}>
          Add {kind.toLowerCase()}
        </Button>
      </Group>
      {flows.length === 0 && (
        <Text size="sm" c="dimmed">
          None.
        </Text>
      )}
      {flows.map((flow, i) => (
        <FlowRow
          key={i}
          flow={flow}
          kind={kind}
          index={i}
          subbasins={subbasins}
          onChange={(f) => onChange(flows.map((g, j) => (j === i ? f : g)))}
          onRemove={() => onChange(flows.filter((_, j) => j !== i))}
        />
      ))}
    </Stack>
  );
}

export function WaterUseForm({ form, set, subbasins }: FormProps & { subbasins: Subbasins }) {
  return (
    <Stack gap="md">
      <Text size="sm" c="dimmed">
        Flows are in m³/s at the outlet of a subbasin. A withdrawal takes water out; a minimum flow is left in the channel.
      </Text>
      <FlowList title="Withdrawals" kind="Withdrawal" flows={form.withdrawals} subbasins={subbasins} onChange={(withdrawals) => set({ withdrawals })} />
      <FlowList title="Minimum flows" kind="Minimum flow" flows={form.minimumFlows} subbasins={subbasins} onChange={(minimumFlows) => set({ minimumFlows })} />
    </Stack>
  );
}
