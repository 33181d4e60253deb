// Which run series a map feature's popup shows: the hydrograph whose name best matches the
// feature's names, ids and files, within the chosen evaluation period.
import type { EvaluationPeriod, HydrographSeries } from '../../../api/results';
import type { MapFeature } from './mapLayers';

const normalise = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');

/** The feature's tokens, split at commas, slashes, underscores, blanks and hyphens, normalised. */
export function featureTokens(feature: MapFeature): string[] {
  return (feature.tokens ?? [feature.name])
    .flatMap((t) => t.split(/[,/_\s-]+/))
    .map(normalise)
    .filter((t) => t !== '');
}

/** The sum of the lengths of the tokens the key holds. */
export function matchScore(tokens: readonly string[], key: string): number {
  const k = normalise(key);
  return tokens.reduce((sum, t) => (k.includes(t) ? sum + t.length : sum), 0);
}

/** The best-scoring hydrograph of a role (any role when none is given); the first wins a tie. */
function best(series: readonly HydrographSeries[], tokens: readonly string[], role?: string): HydrographSeries | undefined {
  let found: HydrographSeries | undefined;
  let top = 0;
  for (const s of series) {
    if (role && s.role !== role) continue;
    const score = matchScore(tokens, `${s.variable}|${s.source}|${s.role}`);
    if (score > top) [found, top] = [s, score];
  }
  return found;
}

export interface PopupSeries {
  title: string;
  primary: { name: string; series: HydrographSeries };
  secondary?: { name: string; series: HydrographSeries };
}

const plainName = (variable: string) => variable.replace(/\s*\[[^\]]*\]\s*$/, '');

export function popupSeries(feature: MapFeature, hydrographs: readonly HydrographSeries[]): PopupSeries | undefined {
  const tokens = featureTokens(feature);
  const name = feature.title ?? feature.name;
  if (feature.kind === 'site' || feature.kind === 'outlet') {
    const observed = best(hydrographs, tokens, 'observed');
    const simulated = best(hydrographs, tokens, 'simulated');
    if (observed) {
      return { title: 'Hydrograph', primary: { name: `${name} (observed)`, series: observed }, ...(simulated ? { secondary: { name: `${plainName(simulated.variable)} (simulated)`, series: simulated } } : {}) };
    }
    if (simulated) return { title: 'Hydrograph', primary: { name: `${name} (simulated)`, series: simulated } };
  }
  if (feature.kind === 'hru') {
    const simulated = best(hydrographs, tokens, 'simulated') ?? best(hydrographs, tokens);
    if (simulated) return { title: 'Hydrograph', primary: { name: plainName(simulated.variable), series: simulated } };
  }
  const any = best(hydrographs, tokens);
  if (!any) return undefined;
  const title = any.role === 'forcing' ? 'Forcing time series' : any.role === 'observed' || any.role === 'simulated' ? 'Hydrograph' : 'Time series';
  return { title, primary: { name: plainName(any.variable), series: any } };
}

export interface PopupPoints {
  timestamps: string[];
  primary: (number | null)[];
  secondary: (number | null)[] | undefined;
}

/** The points within the period (all of them for "All"), thinned to about 120 plus the last. */
export function popupPoints(chosen: PopupSeries, period: EvaluationPeriod | undefined): PopupPoints {
  const { timestamps } = chosen.primary.series;
  const value = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const kept: number[] = [];
  for (let i = 0; i < timestamps.length; i += 1) {
    const day = timestamps[i]!.slice(0, 10);
    if (!period || (day >= period.start && day <= period.end)) kept.push(i);
  }
  const step = kept.length > 120 ? Math.ceil(kept.length / 120) : 1;
  const thinned = kept.filter((_, k) => k % step === 0);
  if (kept.length > 0 && thinned[thinned.length - 1] !== kept[kept.length - 1]) thinned.push(kept[kept.length - 1]!);
  return {
    timestamps: thinned.map((i) => timestamps[i]!),
    primary: thinned.map((i) => value(chosen.primary.series.values[i])),
    secondary: chosen.secondary ? thinned.map((i) => value(chosen.secondary!.series.values[i])) : undefined,
  };
}

/** "Calibration (1955–1979)" or "Calibration (1955)". */
export function periodLabel(p: EvaluationPeriod): string {
  const name = p.name.charAt(0).toUpperCase() + p.name.slice(1).toLowerCase();
  const [a, b] = [p.start.slice(0, 4), p.end.slice(0, 4)];
  return a === b ? `${name} (${a})` : `${name} (${a}–${b})`;
}
