// The custom chart: any series of the catalogue, grouped as hydrology, model storage,
// forcings and other, on one or two unit axes over the chosen dates.
import { Badge, Checkbox, Group, SimpleGrid, Stack, Switch, Text, Tooltip } from '@mantine/core';
import { type MutableRefObject, useMemo } from 'react';

import type { CatalogueSeries, HydrographSeries, SeriesCatalogAnswer } from '../../../api/results';
import { outputGroups } from '../outputTables';
import { EmptyState } from '../parts';
import { buildRows, type DateRange, filterRows } from '../rows';
import { displayName, groupsOf, isFlowLike, isForcingLike, plottedSelection, refusalReason, roleOf, unitGroup } from '../series';
import type { ChartContext } from './common';
import { type ChartHandle, TimeSeriesChart } from './TimeSeriesChart';

type GroupKey = 'hydrology' | 'storage' | 'forcing' | 'other';
const GROUP_TITLES: Record<GroupKey, string> = { hydrology: 'Hydrology', storage: 'Model storage', forcing: 'Forcings', other: 'Other' };

export interface Catalogue {
  series: CatalogueSeries[];
  groups: Record<GroupKey, string[]>;
}

/** The catalogue from its answer, or made from the hydrograph list as the catalogue would list it. */
export function catalogueOf(answer: SeriesCatalogAnswer | undefined, hydrographs: readonly HydrographSeries[]): Catalogue {
  if (answer && answer.series.length > 0) {
    const g = answer.groups ?? { hydrology: [], storage: [], forcing: [], other: [] };
    return { series: answer.series, groups: { hydrology: g.hydrology ?? [], storage: g.storage ?? [], forcing: g.forcing ?? [], other: g.other ?? [] } };
  }
  const series = hydrographs.map((s, i) => ({
    id: `hydro-${i}`,
    source: s.source,
    label: s.variable,
    role: s.role || 'simulated',
    variable: s.variable,
    file: s.source,
    timestamps: s.timestamps,
    values: s.values,
    unit: s.unit,
  }));
  const hydro = (s: CatalogueSeries) => s.role === 'observed' || s.role === 'simulated';
  return { series, groups: { hydrology: series.filter(hydro).map((s) => s.id), storage: [], forcing: [], other: series.filter((s) => !hydro(s)).map((s) => s.id) } };
}

/** The catalogue with the series of the run's storage, forcing and custom output files added to its groups. */
export function withOutputSeries(catalogue: Catalogue, outputs: readonly CatalogueSeries[]): Catalogue {
  if (outputs.length === 0) return catalogue;
  const known = new Set(catalogue.series.map((s) => s.id));
  const added = outputs.filter((s) => !known.has(s.id));
  const groups = outputGroups(added);
  return {
    series: [...catalogue.series, ...added],
    groups: {
      hydrology: catalogue.groups.hydrology,
      storage: [...catalogue.groups.storage, ...groups.storage],
      forcing: [...catalogue.groups.forcing, ...groups.forcing],
      other: [...catalogue.groups.other, ...groups.other],
    },
  };
}

/** The first three of the hydrology group, else of the flow-like series, the storage group, or the first unit group without forcings. */
export function initialCustomSelection(catalogue: Catalogue): string[] {
  const byId = (ids: readonly string[]) => ids.map((id) => catalogue.series.find((s) => s.id === id)).filter((s): s is CatalogueSeries => Boolean(s));
  const first3 = (list: readonly CatalogueSeries[]) => list.slice(0, 3).map((s) => s.id);
  if (catalogue.groups.hydrology.length > 0) return first3(byId(catalogue.groups.hydrology));
  const flow = catalogue.series.filter((s) => isFlowLike(s));
  if (flow.length > 0) return first3(flow);
  if (catalogue.groups.storage.length > 0) return first3(byId(catalogue.groups.storage));
  const plain = catalogue.series.filter((s) => !isForcingLike(s));
  const group = groupsOf(plain)[0];
  return group ? first3(plain.filter((s) => unitGroup(s).key === group.key)) : [];
}

export interface CustomChartProps {
  ctx: ChartContext;
  catalogue: Catalogue;
  selected: readonly string[];
  dualAxis: boolean;
  range: DateRange | undefined;
  height: number;
  colours: ReadonlyMap<string, string>;
  onSelected(ids: string[]): void;
  onDualAxis(on: boolean): void;
  onRange(range: DateRange): void;
  onReset(): void;
  handle: MutableRefObject<ChartHandle>;
}

function SeriesPicker({ catalogue, selected, dualAxis, colours, onSelected }: Pick<CustomChartProps, 'catalogue' | 'selected' | 'dualAxis' | 'colours' | 'onSelected'>) {
  const chosen = selected.map((id) => catalogue.series.find((s) => s.id === id)).filter((s): s is CatalogueSeries => s !== undefined);
  const groups = (Object.keys(GROUP_TITLES) as GroupKey[]).filter((g) => catalogue.groups[g].length > 0);
  return (
    <SimpleGrid cols={{ base: 1, sm: Math.min(groups.length, 3) }} spacing="sm" mb="sm">
      {groups.map((g) => (
        <Stack key={g} gap={4}>
          <Text size="xs" fw={600} c="dimmed" tt="uppercase">
            {GROUP_TITLES[g]}
          </Text>
          {catalogue.groups[g].map((id) => {
            const s = catalogue.series.find((x) => x.id === id);
            if (!s) return null;
            const checked = selected.includes(id);
            const reason = checked ? undefined : refusalReason(s, chosen, dualAxis);
            const box = (
              <Checkbox
                size="xs"
                checked={checked}
                disabled={reason !== undefined}
                aria-label={s.label}
                onChange={(e) => onSelected(e.currentTarget.checked ? [...selected, id] : selected.filter((x) => x !== id))}
                label={
                  <Group gap={6} wrap="nowrap">
                    <span className="series-swatch" style={{ background: colours.get(s.variable) }} />
                    <Text size="xs" truncate maw={180}>
                      {displayName(s.label)}
                    </Text>
                    <Badge size="xs" variant="light" color="gray" tt="none">
                      {unitGroup(s).label}
                    </Badge>
                    <Badge size="xs" variant="outline" tt="none">
                      {roleOf(s)}
                    </Badge>
                  </Group>
                }
              />
            );
            return reason ? (
              <Tooltip key={id} label={reason} multiline w={260}>
                <div>{box}</div>
              </Tooltip>
            ) : (
              <div key={id}>{box}</div>
            );
          })}
        </Stack>
      ))}
    </SimpleGrid>
  );
}

export function CustomChart(props: CustomChartProps) {
  const { ctx, catalogue, selected, dualAxis, range } = props;
  const chosen = useMemo(() => selected.map((id) => catalogue.series.find((s) => s.id === id)).filter((s): s is CatalogueSeries => s !== undefined), [catalogue, selected]);
  const plotted = useMemo(() => plottedSelection(chosen, dualAxis), [chosen, dualAxis]);
  const full = useMemo(() => buildRows(plotted.shown.map((p) => p.series as CatalogueSeries)), [plotted]);
  const table = useMemo(() => filterRows(full, range), [full, range?.min, range?.max]);
  const lines = useMemo(
    () =>
      plotted.shown.map(({ series, axis }, i) => ({
        name: displayName(series.variable),
        color: props.colours.get(series.variable) ?? ctx.palette.series(i),
        axis,
        unit: plotted.groups[axis]?.label,
      })),
    [plotted, props.colours, ctx.palette],
  );
  const titles = useMemo(() => [ctx.style.customYAxisLabel || (plotted.groups[0]?.label ?? 'Value'), plotted.groups[1]?.label] as const, [plotted, ctx.style.customYAxisLabel]);

  if (catalogue.series.length === 0) return <EmptyState title="No plottable series found in model output or input files." />;
  return (
    <>
      <SeriesPicker catalogue={catalogue} selected={selected} dualAxis={dualAxis} colours={props.colours} onSelected={props.onSelected} />
      <Switch size="xs" mb="sm" label="Compare on dual axis" description="Overlay up to two unit groups with separate left/right axes." checked={dualAxis} onChange={(e) => props.onDualAxis(e.currentTarget.checked)} />
      {plotted.note && (
        <Text size="xs" c="dimmed" mb={4}>
          {plotted.note}
        </Text>
      )}
      {plotted.shown.length === 0 ? (
        <EmptyState title="Select series to plot" text="Choose one or more series from model output or input files." />
      ) : (
        <TimeSeriesChart
          ctx={ctx}
          table={table}
          lines={lines}
          axisTitles={titles}
          xTitle={ctx.style.customXAxisLabel || 'Time'}
          height={props.height}
          label="Custom chart"
          testId="custom-chart"
          onRange={props.onRange}
          onReset={props.onReset}
          handle={props.handle}
        />
      )}
    </>
  );
}
