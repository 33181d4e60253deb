// The period & inputs form: another simulation period, and model files replaced by uploads.
import { ActionIcon, Button, FileInput, Group, Select, SimpleGrid, Stack, Switch, Text, Title, Tooltip } from '@mantine/core';
import { IconFileUpload, IconPlus, IconTrash } from '@tabler/icons-react';

import type { ModelInputs } from '../../api/scenarioQueries';
import { formatPeriod } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { DateField } from '../../components/DateField';
import type { Replacement } from './builderForm';
import type { FormProps } from './ClimateForm';

const sizeText = (bytes: number) => (bytes < 1024 ? `${bytes} B` : bytes < 1024 * 1024 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`);

function ReplacementRow({ row, index, files, onChange, onRemove }: { row: Replacement; index: number; files: string[]; onChange(r: Replacement): void; onRemove(): void }) {
  const label = `Replacement ${index + 1}`;
  return (
    <div className="scenario-flow" role="group" aria-label={label}>
      <Group gap="xs" align="flex-end" wrap="nowrap">
        <Select
          label="Model file"
          placeholder="Choose a file"
          searchable
          style={{ flex: 1 }}
          data={files}
          value={row.target || null}
          // Another target needs a new file: the stored one replaced the old target.
          onChange={(target) => onChange({ ...row, target: target ?? '', stored: target === row.target ? row.stored : undefined })}
          comboboxProps={{ withinPortal: true }}
        />
        <FileInput
          label="New file"
          placeholder={row.stored ? `${row.stored.originalName} (${sizeText(row.stored.size)})` : 'Choose…'}
          leftSection={<IconFileUpload size={14} />}
          style={{ flex: 1 }}
          clearable
          value={row.file}
          onChange={(file) => onChange({ ...row, file })}
        />
        <Tooltip label={`Remove ${label.toLowerCase()}`}>
          <ActionIcon variant="subtle" color="gray" size="lg" aria-label={`Remove ${label.toLowerCase()}`} onClick={onRemove}>
            <IconTrash size={16} />
          </ActionIcon>
        </Tooltip>
      </Group>
      {row.stored && !row.file && (
        <Stack gap={2} mt={4}>
          <Text size="xs" c="dimmed">
            Stored: {row.stored.originalName}, {sizeText(row.stored.size)}
          </Text>
          {row.stored.warnings.map((w) => (
            <Text key={w} size="xs" c="orange.7">
              {w}
            </Text>
          ))}
        </Stack>
      )}
    </div>
  );
}

export function InputsForm({ form, set, inputs }: FormProps & { inputs: ModelInputs | undefined }) {
  const formats = useDateFormats();
  const files = inputs?.files ?? [];
  // A replaced forcing file (an .rvt, or a gauge's EnSim .tb0 table) may cover other dates.
  const rvtReplaced = form.replacements.some((r) => /\.(rvt|tb0)$/.test(r.target.toLowerCase()));
  const bounds = !rvtReplaced && inputs?.forcing ? { min: inputs.forcing.start, max: inputs.forcing.end } : {};
  const togglePeriod = (on: boolean) =>
    set({
      periodOn: on,
      ...(on && form.periodStart === '' ? { periodStart: inputs?.simulation?.start ?? '' } : {}),
      ...(on && form.periodEnd === '' ? { periodEnd: inputs?.simulation?.end ?? '' } : {}),
    });
  const nextKey = form.replacements.reduce((k, r) => Math.max(k, r.key + 1), 0);
  return (
    <Stack gap="md">
      <Stack gap="xs">
        <Switch label="Change the period" checked={form.periodOn} onChange={(e) => togglePeriod(e.currentTarget.checked)} />
        {form.periodOn && (
          <SimpleGrid cols={2} maw={420}>
            <DateField label="First day" {...bounds} value={form.periodStart} onChange={(periodStart) => set({ periodStart })} />
            <DateField label="Last day" {...bounds} value={form.periodEnd} onChange={(periodEnd) => set({ periodEnd })} />
          </SimpleGrid>
        )}
        {form.periodOn && inputs?.forcing && (
          <Text size="xs" c="dimmed">
            {rvtReplaced ? 'An .rvt file is replaced, so the days aren’t limited to the model’s forcing.' : `The forcing covers ${formatPeriod(inputs.forcing, formats)}.`}
          </Text>
        )}
      </Stack>
      <Stack gap={6}>
        <Group justify="space-between">
          <Title order={4} size="h6">
            Replace input files
          </Title>
          <Button size="xs" variant="light" leftSection={<IconPlus size={14} />} onClick={() => set({ replacements: [...form.replacements, { key: nextKey, target: '', file: null }] })}>
            Add a file
          </Button>
        </Group>
        {form.replacements.length === 0 && (
          <Text size="sm" c="dimmed">
            Forcing, starting conditions or any other model file can be replaced by a file of your own.
          </Text>
        )}
        {form.replacements.map((row, i) => (
          <ReplacementRow
            key={row.key}
            row={row}
            index={i}
            files={files.filter((f) => f === row.target || !form.replacements.some((r) => r.target === f))}
            onChange={(r) => set({ replacements: form.replacements.map((x) => (x.key === row.key ? r : x)) })}
            onRemove={() => set({ replacements: form.replacements.filter((x) => x.key !== row.key) })}
          />
        ))}
      </Stack>
    </Stack>
  );
}
