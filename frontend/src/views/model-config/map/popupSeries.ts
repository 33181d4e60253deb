// Which run series a map feature's popup shows: the hydrograph whose name best matches the
// feature's names, ids and files, within the chosen evaluation period.
import type { EvaluationPeriod, HydrographSeries } from '../../../api/results';
import { isRecord } from '../../../lib/storage';
import { stampDate } from '../../../lib/text';
import { type DataPoint, parseRvt } from '../visual/rvtModel';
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

/** One series of the project's analysis catalogue, as the popup reads it. */
export interface CatalogueSeries extends HydrographSeries {
  id: string;
  label: string;
}

const texts = (v: unknown) => (Array.isArray(v) ? v.map((t) => (typeof t === 'string' ? t : String(t))) : []);
const numbers = (v: unknown) => (Array.isArray(v) ? v.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : null)) : []);
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

/** The series of an analysis-series answer; anything unreadable gives none. */
export function readCatalogueSeries(answer: unknown): CatalogueSeries[] {
  if (!isRecord(answer) || !Array.isArray(answer.series)) return [];
  return answer.series.filter(isRecord).filter((s) => typeof s.id === 'string').map((s) => {
    const label = textOr(s.label, String(s.id));
    return {
      id: String(s.id),
      label,
      variable: textOr(s.variable, label),
      unit: textOr(s.unit, ''),
      role: textOr(s.role, ''),
      source: textOr(s.source, ''),
      ...(typeof s.file === 'string' ? { file: s.file } : {}),
      timestamps: texts(s.timestamps),
      values: numbers(s.values),
    };
  });
}

/** The best-scoring catalogue series; observed and simulated ones gain 1000 when preferred. */
function bestInCatalogue(catalogue: readonly CatalogueSeries[], tokens: readonly string[], preferMeasured: boolean): CatalogueSeries | undefined {
  let found: CatalogueSeries | undefined;
  let top = 0;
  for (const s of catalogue) {
    const score = matchScore(tokens, [s.label, s.variable, s.file ?? '', s.id, s.source].join('|'));
    if (score === 0) continue;
    const total = score + (preferMeasured && (s.role === 'observed' || s.role === 'simulated') ? 1000 : 0);
    if (total > top) [found, top] = [s, total];
  }
  return found;
}

const titleOf = (role: string) => (role === 'forcing' ? 'Forcing time series' : role === 'observed' || role === 'simulated' ? 'Hydrograph' : role === 'storage' ? 'Storage time series' : 'Time series');

function fromCatalogue(catalogue: readonly CatalogueSeries[], tokens: readonly string[], preferMeasured: boolean): PopupSeries | undefined {
  const s = bestInCatalogue(catalogue, tokens, preferMeasured);
  return s && { title: titleOf(s.role), primary: { name: s.label, series: s } };
}

const INLINE_FIELDS: Record<string, keyof Omit<DataPoint, 'date' | 'time'>> = { PRECIP: 'precip', TEMP_MAX: 'tempMax', TEMP_DAILY_MAX: 'tempMax', TEMP_MIN: 'tempMin', TEMP_DAILY_MIN: 'tempMin' };

/** The last part of a path written with either slash. */
const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/**
 * The inline data of the feature's file, when that file is a fetched .rvt holding points: its
 * first variable as the main series and its second, a temperature, beside it.
 */
function fromInline(feature: MapFeature, files: ReadonlyMap<string, string>, name: string): PopupSeries | undefined {
  const file = feature.file ? baseName(feature.file) : '';
  const text = file.toLowerCase().endsWith('.rvt') ? files.get(file) : undefined;
  if (!text) return undefined;
  let config;
  try {
    config = parseRvt(text, file).config;
  } catch {
    return undefined;
  }
  const points = config.points.length > 0 ? config.points : (config.gauges.find((g) => g.points.length > 0)?.points ?? []);
  if (points.length === 0) return undefined;
  const variables = feature.variables?.length ? feature.variables : config.gauges[0]?.variables.length ? config.gauges[0].variables : ['PRECIP'];
  const series = (variable: string, unit: string): HydrographSeries | undefined => {
    const field = INLINE_FIELDS[variable.toUpperCase()];
    if (!field) return undefined;
    return { variable, unit, role: 'forcing', source: file, file, timestamps: points.map((p) => `${p.date} ${p.time}`.trim()), values: points.map((p) => p[field]) };
  };
  const first = series(variables[0]!, variables[0]!.toUpperCase() === 'PRECIP' ? 'mm/d' : 'degC');
  if (!first) return undefined;
  const second = variables[1] ? series(variables[1], 'degC') : undefined;
  return { title: 'Forcing time series', primary: { name: `${name} · ${variables[0]}`, series: first }, ...(second ? { secondary: { name: `${variables[1]} (degC)`, series: second } } : {}) };
}

/** Where a popup looks beside the run's hydrographs. */
export interface PopupSources {
  catalogue?: readonly CatalogueSeries[];
  /** The fetched model files by name. */
  files?: ReadonlyMap<string, string>;
}

export interface PopupSeries {
  title: string;
  primary: { name: string; series: HydrographSeries };
  secondary?: { name: string; series: HydrographSeries };
}

const plainName = (variable: string) => variable.replace(/\s*\[[^\]]*\]\s*$/, '');

export function popupSeries(feature: MapFeature, hydrographs: readonly HydrographSeries[], sources: PopupSources = {}): PopupSeries | undefined {
  const tokens = featureTokens(feature);
  const name = feature.title ?? feature.name;
  const catalogue = sources.catalogue ?? [];
  const files = sources.files ?? new Map<string, string>();
  if (feature.kind === 'gauge') {
    const found = fromInline(feature, files, name) ?? fromCatalogue(catalogue, tokens, false);
    if (found) return found;
  }
  if (feature.kind === 'site' || feature.kind === 'outlet') {
    const observed = best(hydrographs, tokens, 'observed');
    const simulated = best(hydrographs, tokens, 'simulated');
    if (observed) {
      return { title: 'Hydrograph', primary: { name: `${name} (observed)`, series: observed }, ...(simulated ? { secondary: { name: `${plainName(simulated.variable)} (simulated)`, series: simulated } } : {}) };
    }
    if (simulated) return { title: 'Hydrograph', primary: { name: `${name} (simulated)`, series: simulated } };
    const found = fromCatalogue(catalogue, tokens, true) ?? fromInline(feature, files, name);
    if (found) return found;
  }
  if (feature.kind === 'hru') {
    const simulated = best(hydrographs, tokens, 'simulated') ?? best(hydrographs, tokens);
    if (simulated) return { title: 'Hydrograph', primary: { name: plainName(simulated.variable), series: simulated } };
    const found = fromCatalogue(catalogue, tokens, true);
    if (found) return found;
  }
  const any = best(hydrographs, tokens);
  if (!any) return fromCatalogue(catalogue, tokens, true);
  return { title: titleOf(any.role), primary: { name: plainName(any.variable), series: any } };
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
    const day = period && stampDate(timestamps[i]!);
    if (!period || (day && day >= period.start && day <= period.end)) kept.push(i);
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
