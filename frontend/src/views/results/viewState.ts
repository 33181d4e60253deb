// The results page's own state per project: chart type, series, dates, period, transform
// and the like. Kept for the session, so that moving between the page's views (each its own
// address) or away and back finds the page as it was left.
import { useCallback, useState } from 'react';

import { isRecord, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';
import type { DateRange, Transform } from './rows';

export const CHART_TYPES = [
  { id: 'hydrograph', label: 'Hydrograph', description: 'Observed and simulated flow over time', group: 'Flow' },
  { id: 'fdc', label: 'Flow duration', description: 'How often each flow is exceeded', group: 'Flow' },
  { id: 'scatter', label: 'Observed vs simulated', description: 'Each time step, simulated against observed', group: 'Flow' },
  { id: 'residuals', label: 'Residuals', description: 'Simulated minus observed over time', group: 'Flow' },
  { id: 'monthly', label: 'Monthly', description: 'Average flow and bias by month', group: 'Flow' },
  { id: 'storage', label: 'Storage', description: 'Water held in each compartment', group: 'Water' },
  { id: 'water-balance', label: 'Water balance', description: 'Inputs, outputs and closure error', group: 'Water' },
  { id: 'snowpack', label: 'Snowpack', description: 'Snow water equivalent over time', group: 'Water' },
  { id: 'watershed-forcings', label: 'Forcings', description: 'Precipitation, temperature and other inputs', group: 'Other' },
  { id: 'explore', label: 'Custom', description: 'Plot any output series', group: 'Other' },
] as const;

export type ChartTypeId = (typeof CHART_TYPES)[number]['id'];
export const CHART_GROUPS = ['Flow', 'Water', 'Other'] as const;

const CHART_IDS = CHART_TYPES.map((t) => t.id) as readonly string[];
export const isChartType = (value: unknown): value is ChartTypeId => CHART_IDS.includes(value as string);

/** Charts of one gauge: the gauge picker stands beside them. */
export const GAUGE_CHARTS: readonly ChartTypeId[] = ['hydrograph', 'fdc', 'scatter', 'residuals', 'monthly'];

/** Charts whose data the date controls cut. */
export const DATED_CHARTS: readonly ChartTypeId[] = ['hydrograph', 'storage', 'snowpack', 'water-balance', 'watershed-forcings', 'explore'];

/** The first chart from the preference: its id when it names one, the old ids mapped, else the hydrograph. */
export function chartTypeOfPreference(value: unknown): ChartTypeId {
  if (value === 'bar') return 'fdc';
  if (value === 'diagnostic') return 'residuals';
  return isChartType(value) ? value : 'hydrograph';
}

export const chartTypeInfo = (id: ChartTypeId) => CHART_TYPES.find((t) => t.id === id)!;

export interface ResultsViewState {
  /** Null until the user picks one: the preference decides. */
  chartType: ChartTypeId | null;
  /** Null until the hydrographs have been seen once: the first selection decides. */
  selected: string[] | null;
  /** The variables the selection was made from, to tell new series from old ones. */
  known: string[];
  customSelected: string[] | null;
  dualAxis: boolean;
  customDualAxis: boolean;
  range: DateRange | null;
  period: string;
  periodPicked: boolean;
  transform: Transform;
  window: number;
  thresholdOn: boolean;
  threshold: number | null;
  logScale: boolean;
  /** The gauge (its pair) the views are of; null follows the server's default. */
  gauge: string | null;
  /** The notices hidden, as the set they were hidden from. */
  dismissed: string | null;
}

export const INITIAL_VIEW_STATE: ResultsViewState = {
  chartType: null,
  selected: null,
  known: [],
  customSelected: null,
  dualAxis: false,
  customDualAxis: false,
  range: null,
  period: 'all',
  periodPicked: false,
  transform: 'raw',
  window: 7,
  thresholdOn: false,
  threshold: null,
  logScale: false,
  gauge: null,
  dismissed: null,
};

const TRANSFORMS: readonly Transform[] = ['raw', 'cumulative', 'rate', 'moving-average'];
const DAY = /^\d{4}-\d{2}-\d{2}$/;

const texts = (v: unknown) => (Array.isArray(v) && v.every((x) => typeof x === 'string') ? (v as string[]) : undefined);
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);
const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
const finite = (v: unknown) => typeof v === 'number' && Number.isFinite(v);

/** The stored state, each field checked; a field of the wrong shape takes its initial value. */
export function acceptViewState(value: unknown): ResultsViewState | undefined {
  if (!isRecord(value)) return undefined;
  const d = INITIAL_VIEW_STATE;
  const range = isRecord(value.range) && DAY.test(String(value.range.min)) && DAY.test(String(value.range.max)) ? { min: String(value.range.min), max: String(value.range.max) } : null;
  return {
    chartType: isChartType(value.chartType) ? value.chartType : null,
    selected: texts(value.selected) ?? null,
    known: texts(value.known) ?? [],
    customSelected: texts(value.customSelected) ?? null,
    dualAxis: bool(value.dualAxis, d.dualAxis),
    customDualAxis: bool(value.customDualAxis, d.customDualAxis),
    range,
    period: typeof value.period === 'string' ? value.period : d.period,
    periodPicked: bool(value.periodPicked, d.periodPicked),
    transform: TRANSFORMS.includes(value.transform as Transform) ? (value.transform as Transform) : d.transform,
    window: finite(value.window) && (value.window as number) >= 1 ? Math.floor(value.window as number) : d.window,
    thresholdOn: bool(value.thresholdOn, d.thresholdOn),
    threshold: finite(value.threshold) ? (value.threshold as number) : null,
    logScale: bool(value.logScale, d.logScale),
    gauge: textOrNull(value.gauge),
    dismissed: textOrNull(value.dismissed),
  };
}

export type ViewStateUpdate = Partial<ResultsViewState> | ((old: ResultsViewState) => Partial<ResultsViewState>);

export function useResultsViewState(projectId: string) {
  const key = STORAGE_KEYS.resultsView(projectId);
  const [state, setState] = useState<ResultsViewState>(() => readJson(key, acceptViewState, INITIAL_VIEW_STATE, 'session'));
  const update = useCallback(
    (change: ViewStateUpdate) =>
      setState((old) => {
        const next = { ...old, ...(typeof change === 'function' ? change(old) : change) };
        writeJson(key, next, 'session');
        return next;
      }),
    [key],
  );
  return [state, update] as const;
}
