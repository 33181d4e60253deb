// The chart card's other chart types: flow duration, observed against simulated, residuals,
// monthly bias, water balance, the preset panels and the custom chart.
import { Stack, Table, Text } from '@mantine/core';
import { type MutableRefObject, useCallback, useMemo, useRef } from 'react';

import type { HydrographSeries, MetricsAnswer, PairMetrics, WaterBalanceAnswer } from '../../../api/results';
import { type ChartInstance, type ChartOption, EChart } from '../../../components/charts/EChart';
import { projectPath } from '../../../lib/projectPages';
import { EmptyState, LoadError, Loading } from '../parts';
import { type PresetId, type PresetPanel, presetPanels } from '../outputTables';
import { useFlowDuration, useMonthlyBias, useOutputTables, useResiduals, useWaterBalance } from '../queries';
import { buildRows, type DateRange, filterRows, type RowTable } from '../rows';
import { unitGroup } from '../series';
import { closureRows, isFiniteNumber, subbasinName } from '../texts';
import { durationLines, durationOption, zeroFlowNote, finitePbias, MONTH_NAMES, monthlyOption, ofGauge, pairDuration, pairResiduals, pairSeries, scatterData, scatterOption } from './analyses';
import type { ChartContext } from './common';
import { type ChartHandle, emptyHandle, TimeSeriesChart } from './TimeSeriesChart';

export interface ChartBodyProps {
  projectId: string;
  ctx: ChartContext;
  height: number;
  handle: MutableRefObject<ChartHandle>;
}

/** Keeps the card's export handle on the chart and its latest option. */
function useBoundChart(handle: MutableRefObject<ChartHandle>, option: ChartOption) {
  const onReady = useCallback((chart: ChartInstance | null) => (handle.current.chart = chart), [handle]);
  const onUpdate = useCallback(() => (handle.current.option = option), [handle, option]);
  return { onReady, onUpdate };
}

function BoundChart({ option, handle, height, label, testId, renderer = 'canvas' }: { option: ChartOption; handle: MutableRefObject<ChartHandle>; height: number; label: string; testId: string; renderer?: 'svg' | 'canvas' }) {
  const bound = useBoundChart(handle, option);
  return <EChart option={option} height={height} renderer={renderer} label={label} testId={testId} {...bound} />;
}

/** The unit group of the first observed or simulated series, for axis titles. */
function flowUnit(series: readonly HydrographSeries[]): string {
  const flow = series.find((s) => s.role === 'observed' || s.role === 'simulated');
  return flow ? unitGroup(flow).label : 'm³/s';
}

/** What a chart draws from the gauge's own observed and simulated series, where both came whole; else undefined, for the server's answer. */
function useOwnPair<T>(series: readonly HydrographSeries[], pair: PairMetrics | undefined, build: (observed: HydrographSeries, simulated: HydrographSeries) => T): T | undefined {
  return useMemo(() => {
    const paired = pairSeries(series, pair);
    return paired.length === 2 && !paired.some((s) => s.thinned) ? build(paired[0]!, paired[1]!) : undefined;
  }, [series, pair, build]);
}

/**
 * The flow-duration curves of the gauge shown, from its own series; the server's curves of that
 * gauge where its series came thinned (of the first observed and simulated series where no gauge is known).
 */
export function FlowDurationChart({ projectId, ctx, height, handle, series, pair }: ChartBodyProps & { series: readonly HydrographSeries[]; pair: PairMetrics | undefined }) {
  const own = useOwnPair(series, pair, pairDuration);
  const query = useFlowDuration(projectId, pair?.pair_id ?? null, own === undefined);
  const rolesKnown = series.some((s) => s.role === 'observed') && series.some((s) => s.role === 'simulated');
  const lines = useMemo(
    () => (own ? durationLines(own, true, subbasinName(pair!)) : durationLines(query.data, rolesKnown || !query.data || query.data.single_series, pair ? subbasinName(pair) : undefined)),
    [own, pair, query.data, rolesKnown],
  );
  const option = useMemo(() => {
    const colours = lines.map((l) => (l.observed ? ctx.palette.observed : ctx.palette.series(0)));
    return durationOption(ctx, lines, colours, flowUnit(series));
  }, [ctx, lines, series]);
  if (!own && query.isPending) return <Loading text="Loading flow duration…" />;
  if (!own && query.isError) return <LoadError what="flow duration curve" error={query.error} />;
  if (lines.length === 0) return <EmptyState title="No flow duration curve data" text="Run the model with observed data to generate FDC" />;
  const zeros = zeroFlowNote(lines);
  const chart = <BoundChart option={option} handle={handle} height={height} label="Flow duration curve" testId="fdc-chart" />;
  if (!zeros) return chart;
  return (
    <>
      {chart}
      <Text size="xs" c="dimmed" mt={4} data-testid="fdc-zero-note">
        {zeros}
      </Text>
    </>
  );
}

/** Observed against simulated, of the gauge's pair when `gauge` names the one `series` holds. */
export function ScatterChart({ ctx, height, handle, series, gauge, empty }: Omit<ChartBodyProps, 'projectId'> & { series: readonly HydrographSeries[]; gauge?: string | undefined; empty?: string }) {
  const data = useMemo(() => scatterData(series), [series]);
  const option = useMemo(() => scatterOption(ctx, data, flowUnit(series), ctx.palette.series(0), gauge), [ctx, data, series, gauge]);
  if (data.points.length === 0) {
    return empty ? (
      <Text size="sm" c="dimmed">
        {empty}
      </Text>
    ) : (
      <EmptyState title="No scatter data available" text="Requires both observed and simulated data" />
    );
  }
  return (
    <>
      {data.inferred && (
        <Text size="xs" c="dimmed" mb={4}>
          Observed/simulated labels are inferred — explicit source tags not found. Showing first two available series.
        </Text>
      )}
      <BoundChart option={option} handle={handle} height={height} label="Observed vs simulated" testId="scatter-chart" />
    </>
  );
}

/**
 * The residuals of the gauge shown, from its own series; the server's residuals of that gauge
 * where its series came thinned (of the first observed and simulated series where no gauge is known).
 */
export function ResidualsChart({ projectId, ctx, height, handle, series, pair }: ChartBodyProps & { series: readonly HydrographSeries[]; pair: PairMetrics | undefined }) {
  const own = useOwnPair(series, pair, pairResiduals);
  const query = useResiduals(projectId, pair?.pair_id ?? null, own === undefined);
  const unit = flowUnit(series);
  const answer = useMemo(() => own ?? (query.data?.available ? { timestamps: query.data.timestamps, values: query.data.residuals } : undefined), [own, query.data]);
  const table = useMemo(() => buildRows(answer ? [answer] : []), [answer]);
  const name = ofGauge(pair ? subbasinName(pair) : undefined, 'residual');
  const lines = useMemo(() => [{ name, color: ctx.palette.series(0), axis: 0 as const, unit, area: true }], [name, ctx.palette, unit]);
  const titles = useMemo(() => [`Residual (${unit})`] as const, [unit]);
  const zero = useMemo(() => ({ value: 0, label: '' }), []);
  if (!own && query.isPending) return <Loading text="Loading residuals…" />;
  if (!own && query.isError) return <LoadError what="residuals" error={query.error} />;
  if (!answer || answer.values.length === 0) {
    return <EmptyState title="No residuals data" text={query.data?.message || 'Link observed streamflow in your RVI/RVT setup to compare against simulated discharge.'} />;
  }
  return <TimeSeriesChart ctx={ctx} table={table} lines={lines} axisTitles={titles} reference={zero} height={height} label="Residuals" testId="residuals-chart" handle={handle} />;
}

/** The monthly bias of the gauge shown, else of the server's default pair. */
export function MonthlyChart({ projectId, ctx, height, handle, metrics, pair }: ChartBodyProps & { metrics: MetricsAnswer | undefined; pair: PairMetrics | undefined }) {
  const asked = pair?.pair_id ?? metrics?.default_pair_id ?? metrics?.pair_metrics[0]?.pair_id ?? null;
  const query = useMonthlyBias(projectId, asked, metrics !== undefined);
  const months = query.data?.months ?? [];
  const gauge = pair && query.data?.pair_id === pair.pair_id ? subbasinName(pair) : undefined;
  const option = useMemo(() => monthlyOption(ctx, months, ctx.palette.series(0), gauge), [ctx, months, gauge]);
  if (query.isPending) return <Loading text="Loading monthly bias…" />;
  if (query.isError) return <LoadError what="monthly bias" error={query.error} />;
  if (months.length === 0) return <EmptyState title="No monthly bias data" text={query.data?.message || 'Requires dated observed and simulated pairs.'} />;
  const value = (n: number | null) => (isFiniteNumber(n) ? n.toFixed(2) : '—');
  return (
    <>
      {finitePbias(months).length >= 3 && <BoundChart option={option} handle={handle} height={Math.min(height, 360)} label="Monthly bias" testId="monthly-chart" renderer="svg" />}
      <Table striped withTableBorder fz="xs" mt="sm" data-testid="monthly-table">
        <Table.Thead>
          <Table.Tr>
            {['Month', 'Obs', 'Sim', 'PBIAS %', 'n'].map((h) => (
              <Table.Th key={h}>{h}</Table.Th>
            ))}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {months.map((m) => (
            <Table.Tr key={m.month}>
              <Table.Td>{MONTH_NAMES[m.month - 1] ?? m.month}</Table.Td>
              <Table.Td>{value(m.observed_mean)}</Table.Td>
              <Table.Td>{value(m.simulated_mean)}</Table.Td>
              <Table.Td>{isFiniteNumber(m.pbias) ? m.pbias.toFixed(1) : '—'}</Table.Td>
              <Table.Td>{m.n}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </>
  );
}

/** The mass-balance error over time: the first component whose name holds "mb error". */
export function massBalanceTable(answer: WaterBalanceAnswer | undefined): RowTable | undefined {
  if (!answer) return undefined;
  const entry = Object.entries(answer.components).find(([name]) => name.toLowerCase().includes('mb error'));
  const values = entry?.[1].values;
  if (!values) return undefined;
  return buildRows([{ timestamps: answer.timestamps, values }]);
}

export function WaterBalanceChart({ projectId, ctx, height, handle, range, onRange, onReset }: ChartBodyProps & { range: DateRange | undefined; onRange(r: DateRange): void; onReset(): void }) {
  const query = useWaterBalance(projectId);
  const full = useMemo(() => massBalanceTable(query.data), [query.data]);
  const table = useMemo(() => (full ? filterRows(full, range) : undefined), [full, range?.min, range?.max]);
  const lines = useMemo(() => [{ name: 'Mass-balance error', color: ctx.palette.series(0), axis: 0 as const, unit: 'mm' }], [ctx.palette]);
  const titles = useMemo(() => [ctx.style.customYAxisLabel || 'Mass-balance error (mm)'] as const, [ctx.style.customYAxisLabel]);
  const zero = useMemo(() => ({ value: 0, label: '' }), []);
  if (query.isPending) return <Loading text="Loading water balance…" />;
  if (query.isError) return <LoadError what="water balance data" error={query.error} />;
  const closure = query.data?.closure;
  if (!closure && !table) return <EmptyState title="No WatershedStorage.csv" text="Run the model with watershed storage output enabled." />;
  return (
    <>
      {table && (
        <TimeSeriesChart
          ctx={ctx}
          table={table}
          lines={lines}
          axisTitles={titles}
          xTitle={ctx.style.customXAxisLabel || 'Time'}
          reference={zero}
          height={Math.min(height, 420)}
          label="Water balance"
          testId="water-balance-chart"
          onRange={onRange}
          onReset={onReset}
          handle={handle}
        />
      )}
      {closure && (
        <Table striped withTableBorder fz="xs" mt="sm" maw={360} data-testid="water-balance-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Quantity</Table.Th>
              <Table.Th>Final (mm)</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {closureRows(closure).map((row) => (
              <Table.Tr key={row.key}>
                <Table.Td>{row.label}</Table.Td>
                <Table.Td>{isFiniteNumber(closure[row.key]) ? (closure[row.key] as number).toFixed(3) : '—'}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
    </>
  );
}

const PRESET_EMPTY: Record<PresetId, { title: string; text: string; coverage: string }> = {
  storage: { title: 'No storage series', text: 'Run the model to generate WatershedStorage with soil/channel columns.', coverage: 'storage' },
  snowpack: { title: 'No snowpack data', text: 'Run the model to generate watershed storage output with a Snow column.', coverage: 'snowpack' },
  'watershed-forcings': { title: 'No watershed forcings', text: 'Add forcing CSV files under input/ or data/.', coverage: 'watershedForcings' },
};

/** One panel of a preset chart: its series over the chosen dates on one axis. */
function PresetPanelChart({ ctx, panel, range, height, last, testId, onRange, onReset, handle }: { ctx: ChartContext; panel: PresetPanel; range: DateRange | undefined; height: number; last: boolean; testId: string; onRange(r: DateRange): void; onReset(): void; handle: MutableRefObject<ChartHandle> }) {
  const full = useMemo(() => buildRows(panel.series), [panel]);
  const table = useMemo(() => filterRows(full, range), [full, range?.min, range?.max]);
  const lines = useMemo(() => panel.series.map((s, i) => ({ name: s.label, color: ctx.palette.series(i), axis: 0 as const, unit: panel.unit })), [panel, ctx.palette]);
  const titles = useMemo(() => [ctx.style.customYAxisLabel || `${panel.title} (${panel.unit})`] as const, [panel, ctx.style.customYAxisLabel]);
  const reference = panel.references[0];
  return (
    <TimeSeriesChart
      ctx={ctx}
      table={table}
      lines={lines}
      axisTitles={titles}
      xTitle={last ? ctx.style.customXAxisLabel || 'Time' : undefined}
      reference={reference}
      height={height}
      label={panel.title}
      testId={testId}
      onRange={onRange}
      onReset={onReset}
      handle={handle}
    />
  );
}

/**
 * Storage, snowpack and forcings draw panels of the run's own output files (watershed
 * storage, forcing functions, custom output); without them each says why there is nothing.
 */
export function PresetChart({ projectId, ctx, height, handle, presetId, coverage, range, onRange, onReset }: ChartBodyProps & { presetId: PresetId; coverage: Record<string, string>; range: DateRange | undefined; onRange(r: DateRange): void; onReset(): void }) {
  const tables = useOutputTables(projectId, true);
  const panels = useMemo(() => presetPanels(presetId, tables.series), [presetId, tables.series]);
  const spare = useRef(emptyHandle());
  if (tables.pending) return <Loading text="Reading the run's output files…" />;
  if (tables.error && panels.length === 0) return <LoadError what="the run's output files" error={tables.error} />;
  if (panels.length === 0) {
    const empty = PRESET_EMPTY[presetId];
    const links = coverage[empty.coverage] === 'missing_config'
      ? [
          { label: 'Configure outputs', to: projectPath(projectId, '/run') },
          { label: 'Open model files', to: projectPath(projectId, '/config') },
        ]
      : [];
    return <EmptyState title={empty.title} text={empty.text} links={links} testId={`${presetId}-empty`} />;
  }
  const below = Math.max(280, Math.round(height * 0.65));
  return (
    <Stack gap={4} data-testid={`${presetId}-panels`}>
      {panels.map((panel, i) => (
        <div key={panel.title}>
          <Text size="xs" fw={600} c="dimmed">
            {panel.title}
          </Text>
          <PresetPanelChart
            ctx={ctx}
            panel={panel}
            range={range}
            height={i === 0 ? height : below}
            last={i === panels.length - 1}
            testId={`${presetId}-chart-${i}`}
            onRange={onRange}
            onReset={onReset}
            handle={i === 0 ? handle : spare}
          />
        </div>
      ))}
    </Stack>
  );
}
