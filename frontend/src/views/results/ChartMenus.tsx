// The chart card's menus: the chart type, the hydrograph's values (transform, logarithmic
// scale, threshold line) and the image export.
import { Button, Menu, NumberInput, Popover, Radio, Stack, Switch, Text } from '@mantine/core';
import { IconChartLine, IconChevronDown, IconDownload, IconAdjustments } from '@tabler/icons-react';

import type { Transform } from './rows';
import { CHART_GROUPS, CHART_TYPES, type ChartTypeId, chartTypeInfo } from './viewState';

export function ChartTypeMenu({ value, onChange }: { value: ChartTypeId; onChange(id: ChartTypeId): void }) {
  return (
    <Menu position="bottom-start" width={280} withinPortal>
      <Menu.Target>
        <Button variant="default" size="xs" leftSection={<IconChartLine size={14} />} rightSection={<IconChevronDown size={12} />} data-testid="chart-type-menu">
          {chartTypeInfo(value).label}
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {CHART_GROUPS.map((group) => (
          <div key={group}>
            <Menu.Label>{group}</Menu.Label>
            {CHART_TYPES.filter((t) => t.group === group).map((t) => (
              <Menu.Item key={t.id} onClick={() => onChange(t.id)} rightSection={t.id === value ? '✓' : null}>
                <Text size="sm">{t.label}</Text>
                <Text size="xs" c="dimmed">
                  {t.description}
                </Text>
              </Menu.Item>
            ))}
          </div>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

export const TRANSFORMS: readonly { id: Transform; label: string; description: string }[] = [
  { id: 'raw', label: 'Raw', description: 'Values as simulated and observed' },
  { id: 'cumulative', label: 'Cumulative', description: 'Running total over the window' },
  { id: 'rate', label: 'Rate of change', description: 'Difference between time steps' },
  { id: 'moving-average', label: 'Moving average', description: 'Smoothed over a number of steps' },
];

/** Why the logarithmic scale cannot be used, or undefined. */
export function logRefusal(transform: Transform, dualAxis: boolean): string | undefined {
  if (transform === 'rate') return 'Not available for rate of change.';
  if (dualAxis) return 'Not available with a second axis.';
  return undefined;
}

export interface ValuesMenuProps {
  transform: Transform;
  window: number;
  logScale: boolean;
  logRefused: string | undefined;
  thresholdOn: boolean;
  threshold: number | null;
  onChange(change: { transform?: Transform; window?: number; logScale?: boolean; thresholdOn?: boolean; threshold?: number | null }): void;
}

export function ValuesMenu(props: ValuesMenuProps) {
  const label = TRANSFORMS.find((t) => t.id === props.transform)?.label ?? 'Raw';
  return (
    <Popover position="bottom-start" width={300} shadow="md" withinPortal>
      <Popover.Target>
        <Button variant="default" size="xs" leftSection={<IconAdjustments size={14} />} rightSection={<IconChevronDown size={12} />} data-testid="values-menu">
          {`Values · ${label}`}
        </Button>
      </Popover.Target>
      <Popover.Dropdown>
        <Radio.Group value={props.transform} onChange={(v) => props.onChange({ transform: v as Transform })} label="Values">
          <Stack gap={6} mt={4}>
            {TRANSFORMS.map((t) => (
              <Radio key={t.id} value={t.id} size="xs" label={t.label} description={t.description} />
            ))}
          </Stack>
        </Radio.Group>
        {props.transform === 'moving-average' && (
          <NumberInput
            size="xs"
            mt="xs"
            label="Steps"
            min={1}
            step={1}
            allowDecimal={false}
            value={props.window}
            onChange={(v) => typeof v === 'number' && v >= 1 && props.onChange({ window: Math.floor(v) })}
          />
        )}
        <Switch
          size="xs"
          mt="md"
          label="Logarithmic scale"
          description={props.logRefused}
          disabled={props.logRefused !== undefined}
          checked={props.logScale && props.logRefused === undefined}
          onChange={(e) => props.onChange({ logScale: e.currentTarget.checked })}
        />
        <Switch
          size="xs"
          mt="md"
          label="Threshold line"
          description="A horizontal reference line, e.g. a flood flow."
          checked={props.thresholdOn}
          onChange={(e) => props.onChange({ thresholdOn: e.currentTarget.checked })}
        />
        {props.thresholdOn && (
          <NumberInput size="xs" mt="xs" label="Threshold" value={props.threshold ?? ''} onChange={(v) => props.onChange({ threshold: typeof v === 'number' && Number.isFinite(v) ? v : null })} />
        )}
      </Popover.Dropdown>
    </Popover>
  );
}

export function ExportMenu({ onPng, onSvg }: { onPng(): void; onSvg(): void }) {
  return (
    <Menu position="bottom-end" width={260} withinPortal>
      <Menu.Target>
        <Button variant="default" size="xs" leftSection={<IconDownload size={14} />} data-testid="export-menu">
          Export chart
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Label>Export</Menu.Label>
        <Menu.Item onClick={onPng}>
          <Text size="sm">PNG image</Text>
          <Text size="xs" c="dimmed">
            For slides and documents
          </Text>
        </Menu.Item>
        <Menu.Item onClick={onSvg}>
          <Text size="sm">SVG image</Text>
          <Text size="xs" c="dimmed">
            Scalable, editable in design tools
          </Text>
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}
