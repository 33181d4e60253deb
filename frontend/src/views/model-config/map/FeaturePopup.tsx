// A map feature's popup: dragged by its header, resized from its corner, with the feature's
// details and the run series that best match it over the chosen period.
import { ActionIcon, Badge, Group, Paper, Select, Table, Text } from '@mantine/core';
import { IconX } from '@tabler/icons-react';
import { type PointerEvent, useMemo, useRef, useState } from 'react';

import type { EvaluationPeriod, HydrographSeries } from '../../../api/results';
import { formatStampDate } from '../../../components/charts/chartFormat';
import { EChart, useChartPalette } from '../../../components/charts/EChart';
import { useDateFormats } from '../../../components/charts/useDateFormats';
import { axisStyle, baseOption } from '../../../components/charts/chartStyle';
import type { MapFeature } from './mapLayers';
import { type CatalogueSeries, periodLabel, popupPoints, popupSeries } from './popupSeries';

export interface FeaturePopupProps {
  feature: MapFeature;
  layerLabel: string;
  colour: string;
  compact: boolean;
  hydrographs: readonly HydrographSeries[] | undefined;
  /** The project's analysis series; empty when that call failed. */
  catalogue: readonly CatalogueSeries[];
  /** The fetched model files by name, for inline forcing. */
  files: ReadonlyMap<string, string>;
  loading: boolean;
  periods: readonly EvaluationPeriod[];
  period: string;
  onPeriod(period: string): void;
  onClose(): void;
}

function useDrag(start: { x: number; y: number }) {
  const [at, setAt] = useState(start);
  const from = useRef<{ x: number; y: number; px: number; py: number } | null>(null);
  const handlers = {
    onPointerDown: (e: PointerEvent<HTMLDivElement>) => {
      if ((e.target as HTMLElement).closest('button')) return;
      from.current = { x: at.x, y: at.y, px: e.clientX, py: e.clientY };
      e.currentTarget.setPointerCapture(e.pointerId);
    },
    onPointerMove: (e: PointerEvent<HTMLDivElement>) => {
      const f = from.current;
      if (f) setAt({ x: Math.max(0, f.x + e.clientX - f.px), y: Math.max(0, f.y + e.clientY - f.py) });
    },
    onPointerUp: () => (from.current = null),
  };
  return { at, handlers };
}

export function FeaturePopup(props: FeaturePopupProps) {
  const { feature, compact } = props;
  const { at, handlers } = useDrag({ x: 56, y: 12 });
  const palette = useChartPalette();
  const formats = useDateFormats();
  const day = (stamp: string) => formatStampDate(stamp, formats);
  const badge = feature.kind === 'outlet' ? 'Subbasin outlet' : props.layerLabel.split(':')[0]!;
  const title = feature.title ?? feature.name;
  const rows = feature.details.filter(([label, value]) => !(label === 'Name' && value === title)).slice(0, compact ? 3 : undefined);
  const { hydrographs, catalogue, files } = props;
  const chosen = useMemo(() => popupSeries(feature, hydrographs ?? [], { catalogue, files }), [feature, hydrographs, catalogue, files]);
  const period = props.periods.find((p) => p.name === props.period);
  const points = useMemo(() => (chosen ? popupPoints(chosen, period) : undefined), [chosen, period]);
  const option = useMemo(() => {
    if (!chosen || !points) return undefined;
    const base = baseOption(palette);
    const line = (name: string, data: (number | null)[], color: string) => ({ type: 'line', name, data, showSymbol: false, connectNulls: false, lineStyle: { width: 1.5, color }, itemStyle: { color } });
    return {
      ...base,
      legend: { ...base.legend, top: 0, textStyle: { ...base.legend.textStyle, fontSize: 10 } },
      tooltip: { ...base.tooltip, trigger: 'axis' },
      grid: { left: 44, right: 8, top: 24, bottom: 24 },
      xAxis: { ...axisStyle(palette), type: 'category', data: points.timestamps.map(day), splitLine: { show: false } },
      yAxis: { ...axisStyle(palette), type: 'value', scale: true },
      series: [
        line(chosen.primary.name, points.primary, chosen.primary.series.role === 'observed' ? palette.observed : palette.series(0)),
        // Beside an observed series the simulated one takes the first series colour; else the next.
        ...(chosen.secondary && points.secondary ? [line(chosen.secondary.name, points.secondary, palette.series(chosen.primary.series.role === 'observed' ? 0 : 1))] : []),
      ],
    };
  }, [chosen, points, palette, formats]);
  const showsSeries = feature.kind !== 'link';

  return (
    <Paper withBorder shadow="md" radius="md" className="map-feature-popup" style={{ left: at.x, top: at.y }} data-testid="map-feature-popup">
      <Group gap={6} wrap="nowrap" className="map-feature-popup-head" {...handlers}>
        <span className="map-swatch" style={{ background: props.colour }} data-testid="map-popup-swatch" />
        <Badge size="xs" variant="light" tt="none" data-testid="map-popup-badge">{badge}</Badge>
        <Text size="sm" fw={600} truncate style={{ flex: 1 }}>{title}</Text>
        <ActionIcon size="sm" variant="subtle" aria-label="Close" onClick={props.onClose}><IconX size={14} /></ActionIcon>
      </Group>
      <div className="map-feature-popup-body">
        <Text size="xs" fw={600} c="dimmed">Details</Text>
        <Table fz="xs" withRowBorders={false} verticalSpacing={1}>
          <Table.Tbody>
            {rows.map(([label, value]) => (
              <Table.Tr key={label}>
                <Table.Td c="dimmed" w="40%">{label}</Table.Td>
                <Table.Td>{value}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
        {showsSeries && (props.loading ? (
          <Text size="xs" c="dimmed">Loading hydrograph…</Text>
        ) : chosen && option ? (
          <>
            <Group justify="space-between" gap={4} mt={6} wrap="nowrap">
              <Text size="xs" fw={600}>{chosen.title}</Text>
              <Select size="xs" w={170} aria-label="Map hydrograph period" value={props.period} onChange={(v) => v && props.onPeriod(v)} data={[{ value: 'all', label: 'All' }, ...props.periods.map((p) => ({ value: p.name, label: periodLabel(p) }))]} comboboxProps={{ withinPortal: false }} />
            </Group>
            {points && points.timestamps.length > 0 && <Text size="10px" c="dimmed">{day(points.timestamps[0]!)} – {day(points.timestamps[points.timestamps.length - 1]!)}</Text>}
            <EChart option={option} height={170} label={`${chosen.title} of ${title}`} testId="map-popup-chart" />
          </>
        ) : (
          <Text size="xs" c="dimmed">No hydrograph data found for this feature yet. Run the model or attach forcing/observation files to populate this chart.</Text>
        ))}
      </div>
    </Paper>
  );
}
