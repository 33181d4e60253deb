// The chart card: the chart type, its controls (series, dates, values, style, export) and
// the chart itself, with the state of the page behind them.
import { Group } from '@mantine/core';
import { type ReactNode, useEffect, useMemo, useRef } from 'react';

import { errorMessage } from '../../api/client';
import type { HydrographSeries, MetricsAnswer, PairMetrics, SeriesCatalogAnswer } from '../../api/results';
import { useNotify } from '../../app/contexts/notify';
import { exportPng, exportSvg } from '../../components/charts/chartExport';
import { seriesColours } from '../../components/charts/chartPrefs';
import { FlowDurationChart, MonthlyChart, PresetChart, ResidualsChart, ScatterChart, WaterBalanceChart } from './charts/AnalysisCharts';
import { catalogueOf, CustomChart, initialCustomSelection, withOutputSeries } from './charts/CustomChart';
import { HydrographChart } from './charts/HydrographChart';
import { emptyHandle } from './charts/TimeSeriesChart';
import { ChartTypeMenu, ExportMenu, logRefusal, ValuesMenu } from './ChartMenus';
import { ChartStylePanel } from './ChartStylePanel';
import { Card } from './parts';
import { clampRange, lastSimulatedDay, periodRange, throughLastRow } from './periods';
import { useOutputCoverage, useOutputTables, useWaterBalance } from './queries';
import { useResultsPage } from './ResultsContext';
import { type DateRange, rowDate } from './rows';
import { gaugeSeries, openingSelection } from './gauges';
import { GaugePicker } from './GaugePicker';
import { chosenSeries, isObserved, observedPartners, plottedSelection } from './series';
import { SeriesMenu } from './SeriesMenu';
import { ShowMenu } from './ShowMenu';
import { pairSummary, subbasinName, waterBalanceSummary } from './texts';
import { useChartHeight } from './useChartHeight';
import { chartTypeInfo, DATED_CHARTS, GAUGE_CHARTS } from './viewState';

export interface ChartCardProps {
  series: readonly HydrographSeries[];
  metrics: MetricsAnswer | undefined;
  catalogueAnswer: SeriesCatalogAnswer | undefined;
  /** The gauge the hydrograph, flow-duration, scatter and monthly charts are of. */
  pair: PairMetrics | undefined;
}

export function ChartCard({ series, metrics, catalogueAnswer, pair }: ChartCardProps) {
  const page = useResultsPage();
  const { projectId, state, update, chartType, chart: ctx, periods } = page;
  const notify = useNotify();
  const handle = useRef(emptyHandle());
  const { ref, height } = useChartHeight();
  const coverage = useOutputCoverage(projectId);

  const selected = useMemo(() => state.selected ?? openingSelection(series, pair), [state.selected, series, pair]);
  const gauged = useMemo(() => gaugeSeries(series, pair), [series, pair]);
  const colours = useMemo(() => {
    const partners = observedPartners(series);
    const list = seriesColours(series.map((s, i) => ({ key: s.variable, observed: isObserved(s), pairKey: partners[i] })), ctx.palette, ctx.style);
    return new Map(series.map((s, i) => [s.variable, list[i]!] as const));
  }, [series, ctx]);
  const waterBalance = useWaterBalance(projectId, chartType === 'water-balance');
  const outputs = useOutputTables(projectId, chartType === 'explore');
  const catalogue = useMemo(() => withOutputSeries(catalogueOf(catalogueAnswer, series), outputs.series), [catalogueAnswer, series, outputs.series]);
  const customSelected = state.customSelected ?? initialCustomSelection(catalogue);

  const timestamps = series[0]?.timestamps ?? catalogue.series[0]?.timestamps ?? [];
  const first = timestamps.length > 0 ? rowDate(timestamps[0]!) : '';
  const last = timestamps.length > 0 ? rowDate(timestamps[timestamps.length - 1]!) : '';
  // The menu speaks of days simulated; the charts keep the last row, which closes the last day.
  const lastDay = lastSimulatedDay(timestamps);
  const shownRange = state.range && first ? clampRange(state.range, first, lastDay) : undefined;
  const range = shownRange && throughLastRow(shownRange, lastDay, last);
  const dated = DATED_CHARTS.includes(chartType);
  const setRange = (next: DateRange | null) => update({ range: next });
  const resetRange = () => update({ range: state.period === 'all' ? null : (periodRange(periods, state.period, first, lastDay) ?? null) });

  const secondAxis = useMemo(() => plottedSelection(chosenSeries(series, selected), state.dualAxis).groups.length > 1, [series, selected, state.dualAxis]);
  const logRefused = logRefusal(state.transform, secondAxis);
  useEffect(() => {
    if (logRefused && state.logScale) update({ logScale: false });
  }, [logRefused, state.logScale]);

  const exportAs = async (kind: 'png' | 'svg') => {
    const { chart, option } = handle.current;
    if (!chart || !option) {
      notify.info('Nothing to export', 'This chart has nothing drawn yet.');
      return;
    }
    try {
      if (kind === 'png') await exportPng(chart, chartType, page.exportDpi, chartTypeInfo(chartType).label);
      else exportSvg(option, { width: chart.getWidth(), height: chart.getHeight() }, chartType);
    } catch (error) {
      notify.error('Could not export the chart', errorMessage(error));
    }
  };

  const body = () => {
    const common = { projectId, ctx, height, handle };
    switch (chartType) {
      case 'hydrograph':
        return (
          <HydrographChart
            ctx={ctx}
            series={series}
            selected={selected}
            colours={colours}
            dualAxis={state.dualAxis}
            range={range}
            transform={state.transform}
            window={state.window}
            logScale={state.logScale && !logRefused}
            threshold={state.thresholdOn && state.threshold !== null ? state.threshold : undefined}
            height={height}
            onRange={setRange}
            onReset={resetRange}
            handle={handle}
          />
        );
      case 'fdc':
        return <FlowDurationChart {...common} series={series} pair={pair} />;
      case 'scatter':
        return <ScatterChart ctx={ctx} height={height} handle={handle} series={gauged} gauge={pair && subbasinName(pair)} />;
      case 'residuals':
        return <ResidualsChart {...common} series={series} pair={pair} />;
      case 'monthly':
        return <MonthlyChart {...common} metrics={metrics} pair={pair} />;
      case 'water-balance':
        return <WaterBalanceChart {...common} range={range} onRange={setRange} onReset={resetRange} />;
      case 'storage':
      case 'snowpack':
      case 'watershed-forcings':
        return <PresetChart {...common} presetId={chartType} coverage={coverage.data ?? {}} range={range} onRange={setRange} onReset={resetRange} />;
      case 'explore':
        return (
          <CustomChart
            ctx={ctx}
            catalogue={catalogue}
            selected={customSelected}
            dualAxis={state.customDualAxis}
            range={range}
            height={height}
            colours={colours}
            onSelected={(ids) => update({ customSelected: ids })}
            onDualAxis={(on) => update({ customDualAxis: on })}
            onRange={setRange}
            onReset={resetRange}
            handle={handle}
          />
        );
    }
  };

  const toolbar = (
    <Group gap={6} wrap="wrap" mb="sm" className="chart-toolbar">
      <ChartTypeMenu value={chartType} onChange={(id) => update({ chartType: id })} />
      {GAUGE_CHARTS.includes(chartType) && <GaugePicker compact metrics={metrics} pair={pair} onChoose={(gauge) => update({ gauge, selected: null })} />}
      {chartType === 'hydrograph' && (
        <SeriesMenu series={series} selected={selected} colours={colours} dualAxis={state.dualAxis} onSelected={(next) => update({ selected: next })} onDualAxis={(on) => update({ dualAxis: on })} />
      )}
      {dated && first && (
        <ShowMenu
          first={first}
          last={lastDay}
          range={shownRange}
          periods={periods}
          period={state.period}
          onRange={setRange}
          onPeriod={(period, next) => update({ period, range: next })}
        />
      )}
      {chartType === 'hydrograph' && (
        <ValuesMenu
          transform={state.transform}
          window={state.window}
          logScale={state.logScale}
          logRefused={logRefused}
          thresholdOn={state.thresholdOn}
          threshold={state.threshold}
          onChange={(change) => update(change)}
        />
      )}
      <ChartStylePanel variables={series.map((s) => s.variable)} />
      <ExportMenu onPng={() => void exportAs('png')} onSvg={() => void exportAs('svg')} />
    </Group>
  );

  return (
    <Card title={chartTypeInfo(chartType).label} description={(chartType === 'water-balance' && waterBalanceSummary(waterBalance.data)) || pairSummary(metrics, pair)} testId="chart-card">
      {toolbar}
      <div ref={ref} data-chart-type={chartType} className="chart-body">
        {/* A new chart type starts with a new chart and a fresh export handle. */}
        <ChartBody key={chartType} render={body} reset={() => (handle.current = emptyHandle())} />
      </div>
    </Card>
  );
}

function ChartBody({ render, reset }: { render: () => ReactNode; reset: () => void }) {
  useEffect(() => reset, []);
  return <>{render()}</>;
}
