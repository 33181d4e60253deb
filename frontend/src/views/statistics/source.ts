// What the panels analyse: a series or pair of the project's run results, or values the
// user pasted.
import { alignPair } from '../../lib/alignment';
import { isRecord } from '../../lib/storage';
import { words } from '../../lib/text';
import { fullCount, thinnedPointsNote } from '../../lib/thinning';

/** A pair as the catalogue lists it: its two series by id and its number of aligned points. */
export interface PairChoice {
  kind: 'pair';
  id: string;
  label: string;
  observedId: string;
  simulatedId: string;
  alignedCount: number;
}

/** A chosen pair with its aligned values, built from its two series when it is chosen. */
export interface AnalysisPair extends PairChoice {
  observed: number[];
  simulated: number[];
  timestamps: string[];
  /** The two series themselves: a one-series analysis of a pair reads the whole record of one. */
  observedSeries: AnalysisSeries | undefined;
  simulatedSeries: AnalysisSeries | undefined;
}

/** Which series of a pair a one-series analysis reads. */
export type SeriesRole = 'observed' | 'simulated';

export const SERIES_ROLES: readonly { value: SeriesRole; label: string }[] = [
  { value: 'observed', label: 'Observed' },
  { value: 'simulated', label: 'Simulated' },
];

export const isSeriesRole = (v: unknown): v is SeriesRole => v === 'observed' || v === 'simulated';

export interface AnalysisSeries {
  kind: 'series';
  id: string;
  label: string;
  values: unknown[];
  timestamps: string[];
  /** A very large output's series comes thinned: the number of points it was thinned from. */
  fullCount?: number;
}

export type CatalogueEntry = AnalysisPair | AnalysisSeries;
/** What the catalogue offers to choose from. */
export type CatalogueChoice = PairChoice | AnalysisSeries;

export interface AnalysisCatalogue {
  pairs: PairChoice[];
  series: AnalysisSeries[];
}

/** The values, label and dates one panel of a series receives. */
export interface DataSource {
  label: string;
  values: number[];
  timestamps: string[];
  /** Pasted values carry made-up dates, one a year. */
  pasted?: boolean;
  /** Which series of a pair this is, when it comes from one. */
  role?: SeriesRole;
}

export const CUSTOM_DATA_LABEL = 'Custom data';

/** Session-storage key of a project's pasted values. */
export const customDataKey = (projectId: string) => `statistics_custom_${projectId}`;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown) => (Array.isArray(v) ? v.map((t) => (typeof t === 'string' ? t : String(t ?? ''))) : []);
const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

/**
 * The pairs and series of an analysis-series answer; entries without an id, and pairs
 * whose series are not in the answer, are left out.
 */
export function readCatalogue(answer: unknown): AnalysisCatalogue {
  if (!isRecord(answer)) return { pairs: [], series: [] };
  const series = readSeries(answer.series);
  const known = new Set(series.map((s) => s.id));
  const pairs: PairChoice[] = [];
  for (const p of Array.isArray(answer.pairs) ? answer.pairs : []) {
    if (!isRecord(p) || typeof p.id !== 'string') continue;
    if (typeof p.observed_id !== 'string' || typeof p.simulated_id !== 'string') continue;
    if (!known.has(p.observed_id) || !known.has(p.simulated_id)) continue;
    const alignedCount = typeof p.aligned_count === 'number' ? p.aligned_count : 0;
    pairs.push({ kind: 'pair', id: p.id, label: text(p.label, p.id), observedId: p.observed_id, simulatedId: p.simulated_id, alignedCount });
  }
  return { pairs, series };
}

function readSeries(answer: unknown): AnalysisSeries[] {
  const series: AnalysisSeries[] = [];
  for (const s of list(answer)) {
    if (!isRecord(s) || typeof s.id !== 'string') continue;
    const values = list(s.values);
    const full = fullCount({ values, thinned: s.thinned, full_count: s.full_count });
    series.push({
      kind: 'series',
      id: s.id,
      label: text(s.label, s.id),
      values,
      timestamps: texts(s.timestamps),
      ...(full === undefined ? {} : { fullCount: full }),
    });
  }
  return series;
}

/** The pair with its values aligned from its two series of the catalogue. */
export function alignedPair(catalogue: AnalysisCatalogue, choice: PairChoice): AnalysisPair {
  const byId = (id: string) => catalogue.series.find((s) => s.id === id);
  const observedSeries = byId(choice.observedId);
  const simulatedSeries = byId(choice.simulatedId);
  const aligned = alignPair(observedSeries ?? {}, simulatedSeries ?? {});
  return { ...choice, ...aligned, alignedCount: aligned.observed.length, observedSeries, simulatedSeries };
}

/** The entry named by pairId, else seriesId, else the first pair, else the first series; a pair comes aligned. */
export function selectEntry(catalogue: AnalysisCatalogue, wanted: { pairId?: string | null; seriesId?: string | null }): CatalogueEntry | undefined {
  const all: CatalogueChoice[] = [...catalogue.pairs, ...catalogue.series];
  const byId = (id: string | null | undefined) => (id ? all.find((e) => e.id === id) : undefined);
  const chosen = byId(wanted.pairId) ?? byId(wanted.seriesId) ?? catalogue.pairs[0] ?? catalogue.series[0];
  return chosen?.kind === 'pair' ? alignedPair(catalogue, chosen) : chosen;
}

const hasValues = (series: AnalysisSeries | undefined) => Boolean(series?.values.some(isFiniteNumber));

/**
 * The series of a pair a one-series analysis reads when none was asked for: the observed
 * record where the pair has one, as a hydrologist's frequency or trend analysis is of what
 * was measured; the simulation only when nothing was.
 */
export function defaultRole(pair: AnalysisPair): SeriesRole {
  return hasValues(pair.observedSeries) || !hasValues(pair.simulatedSeries) ? 'observed' : 'simulated';
}

/** The role asked for, else the pair's default. */
export function pairRole(pair: AnalysisPair, wanted: unknown): SeriesRole {
  return isSeriesRole(wanted) ? wanted : defaultRole(pair);
}

/**
 * What a one-series analysis reads: a series gives its finite values, each with its timestamp
 * (the value's position as text when it has none); a pair gives the whole record of its
 * observed or simulated series, named by that series' own label.
 */
export function projectSource(entry: CatalogueEntry, role?: SeriesRole): DataSource {
  if (entry.kind === 'pair') {
    const chosen = role ?? defaultRole(entry);
    const series = chosen === 'observed' ? entry.observedSeries : entry.simulatedSeries;
    const fallback = `${entry.label} (${chosen})`;
    return series ? { ...seriesSource(series), role: chosen } : { label: fallback, values: [], timestamps: [], role: chosen };
  }
  return seriesSource(entry);
}

/**
 * What the page says when the series an analysis reads came thinned from a very large output:
 * the analyses then read the kept points only. None for a whole series.
 */
export function thinnedSourceNote(entry: CatalogueEntry | undefined, role?: SeriesRole): string | undefined {
  const series = entry?.kind === 'pair' ? ((role ?? defaultRole(entry)) === 'observed' ? entry.observedSeries : entry.simulatedSeries) : entry;
  const note = series ? thinnedPointsNote(series.values.length, series.fullCount) : undefined;
  return note && `${note} The analyses here read these points; the metrics on the Results page read them all.`;
}

function seriesSource(entry: AnalysisSeries): DataSource {
  const values: number[] = [];
  const timestamps: string[] = [];
  entry.values.forEach((v, i) => {
    if (!isFiniteNumber(v)) return;
    values.push(v);
    timestamps.push(entry.timestamps[i] ?? String(i));
  });
  return { label: entry.label, values, timestamps };
}

/** Every piece between commas, blanks and line breaks that reads as a finite number. */
export function parsePastedValues(pasted: string): number[] {
  return words(pasted, { commas: true }).map(Number).filter(Number.isFinite);
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

/** Value i is dated the first of January of year 2000 + i. */
export function customSource(pasted: string): DataSource {
  const values = parsePastedValues(pasted);
  return { label: CUSTOM_DATA_LABEL, values, timestamps: values.map((_, i) => `${pad(2000 + i, 4)}-01-01`), pasted: true };
}

/** The number of aligned points of a pair, 0 without one. */
export const alignedPoints = (pair: PairChoice | undefined) => pair?.alignedCount ?? 0;
