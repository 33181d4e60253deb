// Which gauge the results views are of: the one the user picked, else the calibrated one the
// server names, else the first gauged. A model of many gauges is read one gauge at a time.
import type { HydrographSeries, MetricsAnswer, PairMetrics } from '../../api/results';
import type { CalibrationSession } from '../../api/types';
import { pairSeries } from './charts/analyses';
import { initialSelection } from './series';

/** The gauges with scores, in the server's order. */
export const scoredPairs = (metrics: MetricsAnswer | undefined): PairMetrics[] => (metrics?.pair_metrics ?? []).filter((p) => p.available);

/** The subbasin of the gauge the model was calibrated on: the newest applied calibration's, else the newest one's. */
export function calibratedSubbasin(sessions: readonly CalibrationSession[]): string | null {
  const gauged = sessions.filter((s) => s.gauge?.subbasin_id);
  return (gauged.find((s) => s.parameters_applied) ?? gauged[0])?.gauge?.subbasin_id ?? null;
}

/**
 * The pair the user chose, else the calibrated gauge's, else the server's default, else the
 * first; only pairs with scores count.
 */
export function shownPair(metrics: MetricsAnswer | undefined, chosen: string | null, calibrated: string | null = null): PairMetrics | undefined {
  const pairs = scoredPairs(metrics);
  return (
    pairs.find((p) => p.pair_id === chosen) ??
    (calibrated !== null ? pairs.find((p) => String(p.subbasin_id ?? '') === calibrated) : undefined) ??
    pairs.find((p) => p.pair_id === metrics?.default_pair_id) ??
    pairs[0]
  );
}

/** The hydrograph's first selection: the shown gauge's observed and simulated series, else every flow series. */
export function openingSelection(series: readonly HydrographSeries[], pair: PairMetrics | undefined): string[] {
  const paired = pairSeries(series, pair);
  return paired.length > 0 ? paired.map((s) => s.variable) : initialSelection(series);
}

/** The series a gauge's charts draw: the shown gauge's observed and simulated series; every series where no gauge is known. */
export const gaugeSeries = (series: readonly HydrographSeries[], pair: PairMetrics | undefined): HydrographSeries[] => (pair ? pairSeries(series, pair) : [...series]);
