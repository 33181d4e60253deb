// The visual editor of the .rvp parameter file.
import { ActionIcon, Button, Group, NumberInput, ScrollArea, Select, SimpleGrid, Stack, Table as MTable, Text, TextInput, Tooltip } from '@mantine/core';
import { IconTrash } from '@tabler/icons-react';
import { useState } from 'react';

import { errorMessage } from '../../../api/client';
import { modelsApi } from '../../../api/models';
import { useNotify } from '../../../app/contexts/notify';
import { PARAMETER_COLUMNS, parameterColumn, type ParameterTable } from '../../../lib/raven';
import { ParseWarnings, Section } from './parts';
import { type ClassKind, addClass, addColumn, applySoilPreset, deleteClass, parseRvp, renameClass, type RvpConfig, type RvpTableKey, setCell, SOIL_PRESETS, normaliseName, writeRvp } from './rvpModel';
import type { Table } from './tableBlock';
import { useVisualConfig, type VisualEditorProps } from './useVisualConfig';

const parse = (text: string) => parseRvp(text).config;
const write = (config: RvpConfig, text: string) => writeRvp(config, text);

const CATALOGUE: Record<ClassKind, ParameterTable> = { soil: 'soil', veg: 'vegetation', landuse: 'landuse' };

function ClassCards({ kind, config, setConfig, disabled }: { kind: ClassKind; config: RvpConfig; setConfig(update: (c: RvpConfig) => RvpConfig): void; disabled: boolean }) {
  const key = `${kind}Classes` as RvpTableKey;
  const table = config[key];
  if (table.rows.length === 0) return <Text size="sm" c="dimmed">No classes yet</Text>;
  return (
    <SimpleGrid cols={{ base: 1, md: 2 }} spacing="sm">
      {table.rows.map((row, i) => {
        const preset = SOIL_PRESETS.find((p) => p.name === row.name.toUpperCase());
        return (
          <Stack key={`${i}-${row.name}`} gap={6} p="sm" style={{ border: '1px solid var(--border)', borderRadius: 8 }}>
            <Group gap="xs" wrap="nowrap">
              <TextInput aria-label={`Class name ${i + 1}`} value={row.name} disabled={disabled} style={{ flex: 1 }} onChange={(e) => setConfig((c) => renameClass(c, kind, i, e.currentTarget.value))} />
              <ActionIcon variant="subtle" color="red" aria-label={`Delete class ${row.name}`} disabled={disabled} onClick={() => setConfig((c) => deleteClass(c, kind, i))}>
                <IconTrash size={16} />
              </ActionIcon>
            </Group>
            {table.columns.map((column, j) => (
              <Tooltip key={column} label={parameterColumn(column)?.description ?? column} openDelay={400}>
                <TextInput
                  size="xs"
                  label={`${column}${table.units[j] && table.units[j] !== 'none' ? ` (${table.units[j]})` : ''}`}
                  value={row.cells[j] ?? ''}
                  disabled={disabled}
                  onChange={(e) => {
                    const value = e.currentTarget.value;
                    setConfig((c) => ({ ...c, [key]: setCell(c[key], i, j, value) }));
                  }}
                />
              </Tooltip>
            ))}
            {kind === 'soil' && (
              <>
                <Select
                  size="xs"
                  label="Apply soil type preset"
                  placeholder="Select preset to apply"
                  data={SOIL_PRESETS.map((p) => ({ value: p.name, label: p.name.replace(/_/g, ' ') }))}
                  value={null}
                  disabled={disabled}
                  onChange={(value) => value && setConfig((c) => ({ ...c, soilParams: applySoilPreset(c.soilParams, i, value) }))}
                />
                {preset && <Text size="xs" c="dimmed">{preset.description}</Text>}
              </>
            )}
          </Stack>
        );
      })}
    </SimpleGrid>
  );
}

function ParameterTableView({ tableKey, catalogue, config, setConfig, disabled }: { tableKey: RvpTableKey; catalogue: ParameterTable; config: RvpConfig; setConfig(update: (c: RvpConfig) => RvpConfig): void; disabled: boolean }) {
  const table: Table = config[tableKey];
  const available = PARAMETER_COLUMNS[catalogue].filter((t) => !table.columns.some((c) => c.toUpperCase() === t.name.toUpperCase()));
  return (
    <Stack gap="xs">
      {table.columns.length === 0 ? (
        <Text size="sm" c="dimmed">
          No parameter columns — Add a Raven parameter column or edit in Source.
        </Text>
      ) : (
        <ScrollArea type="auto">
          <MTable withTableBorder withColumnBorders striped data-testid={`rvp-table-${tableKey}`}>
            <MTable.Thead>
              <MTable.Tr>
                <MTable.Th>Class</MTable.Th>
                {table.columns.map((column, j) => {
                  const term = parameterColumn(column);
                  const unit = table.units[j] && table.units[j] !== '' ? table.units[j] : term?.units ?? 'none';
                  return (
                    <MTable.Th key={column} title={term?.description}>
                      <Text size="xs" fw={600}>{column}</Text>
                      <Text size="xs" c="dimmed">{unit}</Text>
                    </MTable.Th>
                  );
                })}
              </MTable.Tr>
            </MTable.Thead>
            <MTable.Tbody>
              {table.rows.map((row, i) => (
                <MTable.Tr key={`${i}-${row.name}`}>
                  <MTable.Td><Text size="sm" ff="monospace">{row.name}</Text></MTable.Td>
                  {table.columns.map((column, j) => (
                    <MTable.Td key={column} p={2}>
                      <TextInput
                        size="xs"
                        miw={80}
                        aria-label={`${row.name} ${column}`}
                        value={row.cells[j] ?? ''}
                        disabled={disabled}
                        onChange={(e) => {
                          const value = e.currentTarget.value;
                          setConfig((c) => ({ ...c, [tableKey]: setCell(c[tableKey], i, j, value) }));
                        }}
                      />
                    </MTable.Td>
                  ))}
                </MTable.Tr>
              ))}
            </MTable.Tbody>
          </MTable>
        </ScrollArea>
      )}
      {available.length > 0 && (
        <Select
          size="xs"
          w={260}
          aria-label="Add parameter"
          placeholder="Add parameter"
          data={available.map((t) => t.name)}
          value={null}
          disabled={disabled}
          onChange={(name) => {
            const term = available.find((t) => t.name === name);
            if (term) setConfig((c) => ({ ...c, [tableKey]: addColumn(c[tableKey], term.name, term.units) }));
          }}
        />
      )}
    </Stack>
  );
}

function RepairButton({ projectId, onRepaired }: { projectId: string; onRepaired?(content: string): void }) {
  const notify = useNotify();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      const answer = await modelsApi.repairRvpVisualFormat(projectId);
      if (typeof answer?.content !== 'string') notify.info('No changes needed', answer?.message ?? 'model.rvp is already in visual format.');
      else {
        onRepaired?.(answer.content);
        notify.success('Visual format restored', `Converted model.rvp and preserved ${answer.preserved_count ?? 0} parameter value(s).`);
      }
    } catch (error) {
      notify.error('Could not restore visual format', errorMessage(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button size="xs" mt="sm" loading={busy} onClick={() => void run()}>
      {busy ? 'Restoring…' : 'Restore visual format'}
    </Button>
  );
}

export function RvpEditor(props: VisualEditorProps) {
  const { config, setConfig, readOnly } = useVisualConfig(props, parse, write);
  const legacy = props.warnings.some((w) => w.startsWith('This file uses a legacy'));
  const classSection = (kind: ClassKind, title: string, description: string, addLabel: string) => (
    <Section title={title} description={description} actions={<Button size="xs" variant="light" disabled={readOnly} onClick={() => setConfig((c) => addClass(c, kind))}>{addLabel}</Button>}>
      <ClassCards kind={kind} config={config} setConfig={setConfig} disabled={readOnly} />
    </Section>
  );
  const paramSection = (kind: ClassKind, title: string, description: string) => (
    <Section title={title} description={description}>
      <ParameterTableView tableKey={`${kind}Params` as RvpTableKey} catalogue={CATALOGUE[kind]} config={config} setConfig={setConfig} disabled={readOnly} />
    </Section>
  );
  return (
    <Stack gap="md" data-testid="rvp-visual-editor">
      <ParseWarnings
        ext="rvp"
        warnings={props.warnings}
        note={
          legacy ? (
            <>
              <Text size="sm" mt="xs">
                This file was saved in a legacy template format that the visual editor cannot read. Restore the standard table layout to edit soil, vegetation, and land-use parameters here.
              </Text>
              <RepairButton projectId={props.projectId} onRepaired={props.onRvpRepaired} />
            </>
          ) : undefined
        }
      />
      {classSection('soil', 'Soil classes', 'Soil class names (and optional :Attributes). Parameters live in the soil parameter table.', 'Add soil class')}
      {paramSection('soil', 'Soil parameters', ':SoilParameterList columns from this file (HBV, GR4J, or custom).')}
      {classSection('veg', 'Vegetation classes', 'Vegetation class names and :Attributes (e.g. MAX_HT, MAX_LAI).', 'Add vegetation class')}
      {paramSection('veg', 'Vegetation parameters', ':VegetationParameterList columns from this file.')}
      {classSection('landuse', 'Land use classes', 'Land-use class names and :Attributes (e.g. IMPERM, FOREST_COV).', 'Add land use class')}
      {paramSection('landuse', 'Land use parameters', ':LandUseParameterList columns from this file (melt factors, GR4J_X4, …).')}
      <Section title="Soil profiles" description="Layered soil class assignments per profile">
        {config.profiles.map((profile, p) => (
          <Stack key={p} gap={6} p="sm" style={{ border: '1px solid var(--border)', borderRadius: 8 }}>
            <TextInput
              aria-label={`Profile name ${p + 1}`}
              value={profile.name}
              disabled={readOnly}
              onChange={(e) => {
                const name = normaliseName(e.currentTarget.value);
                setConfig((c) => ({ ...c, profiles: c.profiles.map((x, i) => (i === p ? { ...x, name } : x)) }));
              }}
            />
            {profile.layers.map((layer, l) => (
              <Group key={l} grow>
                <Select
                  size="xs"
                  label="Soil class"
                  data={[...new Set([...config.soilClasses.rows.map((r) => r.name), layer.soilClass])]}
                  value={layer.soilClass}
                  disabled={readOnly}
                  onChange={(value) => value && setConfig((c) => ({ ...c, profiles: c.profiles.map((x, i) => (i === p ? { ...x, layers: x.layers.map((y, k) => (k === l ? { ...y, soilClass: value } : y)) } : x)) }))}
                />
                <NumberInput
                  size="xs"
                  label="Layer Depth (m)"
                  min={0}
                  value={layer.depth}
                  disabled={readOnly}
                  onChange={(value) => {
                    const depth = typeof value === 'number' ? Math.max(0, value) : 0;
                    setConfig((c) => ({ ...c, profiles: c.profiles.map((x, i) => (i === p ? { ...x, layers: x.layers.map((y, k) => (k === l ? { ...y, depth } : y)) } : x)) }));
                  }}
                />
              </Group>
            ))}
          </Stack>
        ))}
        <Text size="xs" c="dimmed">Soil profiles use Raven&apos;s comma-separated format (profile name, layer count, class, depth pairs).</Text>
      </Section>
    </Stack>
  );
}
