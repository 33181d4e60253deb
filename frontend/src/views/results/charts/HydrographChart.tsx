// The hydrograph: the selected series on one or two axes over the chosen dates, with the
// value transform, the logarithmic scale and the threshold line.
import { Text } from '@mantine/core';
import { type MutableRefObject, useMemo } from 'react';

import type { HydrographSeries } from '../../../api/results';
import { tooltipNumber } from '../../../components/charts/chartFormat';
import { thinnedNote } from '../../../lib/thinning';
import { filterRows, type DateRange, type RowTable, thresholdShare, transformColumn, transformedTitle, type Transform, buildRows } from '../rows';
import { chosenSeries, displayName, plottedSelection } from '../series';
import type { ChartContext } from './common';
import { type ChartHandle, TimeSeriesChart } from './TimeSeriesChart';

export interface HydrographChartProps {
  ctx: ChartContext;
  series: readonly HydrographSeries[];
  selected: readonly string[];
  colours: ReadonlyMap<string, string>;
  dualAxis: boolean;
  range: DateRange | undefined;
  transform: Transform;
  window: number;
  logScale: boolean;
  threshold: number | undefined;
  height: number;
  onRange(range: DateRange): void;
  onReset(): void;
  handle: MutableRefObject<ChartHandle>;
}

/** The threshold's share per series: "Sub1 · 12.5% above · 80.0% below threshold". */
function thresholdLines(table: RowTable, names: readonly string[], threshold: number): string[] {
  return names.flatMap((name, i) => {
    const share = thresholdShare(table.columns[i]!, threshold);
    return share ? [`${name} · ${share.above.toFixed(1)}% above · ${share.below.toFixed(1)}% below threshold`] : [];
  });
}

export function HydrographChart(props: HydrographChartProps) {
  const { ctx, series, selected, dualAxis, range, transform, window, logScale, threshold } = props;
  // The selection as text: a new list with the same variables keeps the chart as it is.
  const selectionKey = `${selected.join('\u0000')}|${dualAxis}`;
  const plotted = useMemo(() => plottedSelection(chosenSeries(series, selected), dualAxis), [series, selectionKey]);
  const full = useMemo(() => buildRows(plotted.shown.map((s) => s.series as HydrographSeries)), [plotted]);
  const table = useMemo(() => {
    const inRange = filterRows(full, range);
    if (transform === 'raw') return inRange;
    return { ...inRange, columns: inRange.columns.map((c) => transformColumn(c, transform, window)) };
  }, [full, range?.min, range?.max, transform, window]);

  const lines = useMemo(
    () =>
      plotted.shown.map(({ series: s, axis }) => ({
        name: displayName(s.variable),
        color: props.colours.get(s.variable) ?? ctx.palette.series(0),
        axis,
        unit: plotted.groups[axis]?.label,
      })),
    [plotted, props.colours, ctx.palette],
  );
  const axisTitles = useMemo(
    () => [transformedTitle(plotted.groups[0]?.label ?? 'Value', transform, window), plotted.groups[1] ? transformedTitle(plotted.groups[1].label, transform, window) : undefined] as const,
    [plotted, transform, window],
  );
  const reference = useMemo(
    () => (threshold === undefined ? undefined : { value: threshold, label: `Threshold ${tooltipNumber(threshold)}` }),
    [threshold],
  );
  // A very large output's series come thinned from the server: the chart says so.
  const thinned = useMemo(() => thinnedNote(plotted.shown.map((s) => s.series as HydrographSeries)), [plotted]);
  const shares = useMemo(
    () => (threshold === undefined ? [] : thresholdLines(table, lines.map((l) => l.name), threshold)),
    [table, lines, threshold],
  );

  if (plotted.shown.length === 0) {
    return (
      <Text c="dimmed" ta="center" py="xl">
        No series selected
      </Text>
    );
  }
  return (
    <>
      {plotted.note && (
        <Text size="xs" c="dimmed" mb={4} data-testid="unit-note">
          {plotted.note}
        </Text>
      )}
      {thinned && (
        <Text size="xs" c="dimmed" mb={4} data-testid="thinned-note">
          {thinned}
        </Text>
      )}
      <TimeSeriesChart
        ctx={ctx}
        table={table}
        thinned={thinned !== undefined}
        lines={lines}
        axisTitles={axisTitles}
        logScale={logScale && transform !== 'rate' && plotted.groups.length < 2}
        reference={reference}
        height={props.height}
        label="Hydrograph"
        testId="hydrograph-chart"
        onRange={props.onRange}
        onReset={props.onReset}
        timed
        handle={props.handle}
      />
      {shares.length > 0 && (
        <div className="threshold-shares" data-testid="threshold-shares">
          {shares.map((line) => (
            <Text key={line} size="xs" c="dimmed">
              {line}
            </Text>
          ))}
        </div>
      )}
    </>
  );
}
