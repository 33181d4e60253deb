// A chart of lines over time that thins its rows, drag-zooms to a range of dates, resets on
// a double click and, for the hydrograph, records how long drawing took.
import { type MutableRefObject, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { type ChartInstance, type ChartOption, EChart } from '../../../components/charts/EChart';
import { dateText } from '../../../lib/text';
import { HYDROGRAPHS_MARK } from '../queries';
import { type DateRange, pickRows, ROW_LIMIT, type RowTable, thinRows } from '../rows';
import type { ChartContext } from './common';
import { type LineInput, timeSeriesOption } from './timeSeries';

export interface ChartHandle {
  chart: ChartInstance | null;
  option: ChartOption | null;
}

export const emptyHandle = (): ChartHandle => ({ chart: null, option: null });

export const TIMING = {
  drawn: 'results:chart-drawn',
  firstChart: 'results:first-chart',
  zoomStart: 'results:zoom-start',
  zoomDrawn: 'results:zoom-drawn',
  zoom: 'results:zoom',
} as const;

export interface TimeSeriesChartProps {
  ctx: ChartContext;
  /** The rows in the date range, already transformed; thinned here. */
  table: RowTable;
  /** The rows came thinned already (from the server), so lines stay straight as for rows thinned here. */
  thinned?: boolean;
  lines: readonly Omit<LineInput, 'values'>[];
  axisTitles: readonly [string, string?];
  xTitle?: string | undefined;
  logScale?: boolean;
  hideTimeAxis?: boolean;
  reference?: { value: number; label: string } | undefined;
  height: number;
  label: string;
  testId: string;
  /** Dragging across the chart asks for this range; a double click for the reset. */
  onRange?: (range: DateRange) => void;
  onReset?: () => void;
  /** Record the time from the hydrographs' arrival to the first drawing, and of each zoom. */
  timed?: boolean;
  handle: MutableRefObject<ChartHandle>;
}

function measure(name: string, start: string, end: string): void {
  try {
    performance.measure(name, start, end);
  } catch {
    /* the start mark is gone (another page load): nothing to measure */
  }
}

/** The day a brushed position stands for: a time, or a category index into the rows. */
function dayAt(table: RowTable, position: number, useTime: boolean): string | undefined {
  if (useTime) return Number.isFinite(position) ? dateText(position) : undefined;
  const index = Math.min(table.dates.length - 1, Math.max(0, Math.round(position)));
  return table.dates[index];
}

export function TimeSeriesChart(props: TimeSeriesChartProps) {
  const { ctx, table, lines, height, timed, handle } = props;
  const shown = useMemo(() => {
    const kept = thinRows(table.columns, table.dates.length, ROW_LIMIT);
    return kept.length === table.dates.length ? table : pickRows(table, kept);
  }, [table]);
  const brush = Boolean(props.onRange);
  const useTime = shown.times.length > 0 && shown.times.every((t) => !Number.isNaN(t));

  const option = useMemo(
    () =>
      timeSeriesOption(ctx, {
        times: shown.times,
        timestamps: shown.timestamps,
        lines: lines.map((line, i) => ({ ...line, values: shown.columns[i] ?? new Float64Array(0) })),
        axisTitles: props.axisTitles,
        xTitle: props.xTitle,
        logScale: props.logScale ?? false,
        reference: props.reference,
        brush,
        thinned: shown !== table || (props.thinned ?? false),
        hideTimeAxis: props.hideTimeAxis ?? false,
      }),
    [ctx, shown, table, props.thinned, lines, props.axisTitles, props.xTitle, props.logScale, props.reference, brush, props.hideTimeAxis],
  );

  // What the next drawing completes: the first chart, a zoom, or nothing.
  const awaiting = useRef<'first' | 'zoom' | null>(timed ? 'first' : null);
  const latest = useRef({ table: shown, useTime, onRange: props.onRange, onReset: props.onReset });
  latest.current = { table: shown, useTime, onRange: props.onRange, onReset: props.onReset };

  // "data-ready" says the latest option is drawn and the drag brush is armed: a drag before
  // then may be cut short by the option that replaces the chart's contents.
  const box = useRef<HTMLDivElement>(null);
  const setReady = (ready: boolean) => box.current?.setAttribute('data-ready', String(ready));

  const onReady = useCallback(
    (chart: ChartInstance | null) => {
      handle.current.chart = chart;
      if (!chart) return;
      chart.on('finished', () => setReady(true));
      // The first frame after an update is when the user sees it; an animation may run on after.
      chart.on('rendered', () => {
        const done = awaiting.current;
        if (!done || latest.current.table.dates.length === 0) return;
        awaiting.current = null;
        if (done === 'first') {
          performance.mark(TIMING.drawn);
          measure(TIMING.firstChart, HYDROGRAPHS_MARK, TIMING.drawn);
        } else {
          performance.mark(TIMING.zoomDrawn);
          measure(TIMING.zoom, TIMING.zoomStart, TIMING.zoomDrawn);
        }
      });
      chart.on('brushEnd', (event: unknown) => {
        const area = (event as { areas?: { coordRange?: number[] }[] }).areas?.[0];
        const [from, to] = area?.coordRange ?? [];
        const { table: rows, useTime: byTime, onRange } = latest.current;
        if (from === undefined || to === undefined || !onRange) return;
        const min = dayAt(rows, Math.min(from, to), byTime);
        const max = dayAt(rows, Math.max(from, to), byTime);
        chart.dispatchAction({ type: 'brush', areas: [] });
        if (!min || !max) return;
        if (timed) {
          performance.mark(TIMING.zoomStart);
          awaiting.current = 'zoom';
        }
        onRange({ min, max });
      });
      chart.getZr().on('dblclick', () => latest.current.onReset?.());
    },
    [handle, timed],
  );

  const onUpdate = useCallback(
    (chart: ChartInstance) => {
      handle.current.option = option;
      setReady(false);
      if (props.onRange) chart.dispatchAction({ type: 'takeGlobalCursor', key: 'brush', brushOption: { brushType: 'lineX', brushMode: 'single' } });
    },
    [handle, option, props.onRange],
  );

  return (
    <div ref={box} data-testid={props.testId} data-ready="false" data-rows={shown.dates.length} data-source-rows={table.dates.length}>
      <EChart option={option} height={height} renderer="canvas" label={props.label} onReady={onReady} onUpdate={onUpdate} />
    </div>
  );
}

const WARM_ROWS = 400;
const WARM_LINES = 24;
const WARM_PASSES = 3;

/**
 * A hidden chart of the same kind, drawn a few times while the hydrographs load, so that the
 * chart code is compiled before the real answer arrives: the first real drawing of a long
 * run is then several times quicker.
 */
export function WarmUpChart({ ctx }: { ctx: ChartContext }) {
  const [pass, setPass] = useState(0);
  const option = useMemo(() => {
    const times = Float64Array.from({ length: WARM_ROWS }, (_, i) => Date.UTC(2000, 0, 1 + i));
    const lines = Array.from({ length: WARM_LINES }, (_, k) => ({
      name: `warm ${k}`,
      color: ctx.palette.series(k),
      axis: 0 as const,
      values: Float64Array.from({ length: WARM_ROWS }, (_, i) => (i % 13 === 0 ? NaN : 10 + pass + Math.sin(i / 5 + k))),
    }));
    return timeSeriesOption(ctx, { times, timestamps: [], lines, axisTitles: ['m³/s'], reference: { value: 10, label: 'Threshold 10' }, brush: true, thinned: true });
  }, [ctx, pass]);
  useEffect(() => {
    if (pass >= WARM_PASSES) return undefined;
    const timer = setTimeout(() => setPass((p) => p + 1), 50);
    return () => clearTimeout(timer);
  }, [pass]);
  return (
    <div className="chart-warm-up" aria-hidden>
      <EChart option={option} height={300} renderer="canvas" label="" />
    </div>
  );
}
