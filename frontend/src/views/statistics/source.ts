// What the panels analyse: a series or pair of the project's run results, or values the
// user pasted.
import { isRecord } from '../../lib/storage';

export interface AnalysisPair {
  kind: 'pair';
  id: string;
  label: string;
  observed: number[];
  simulated: number[];
  timestamps: string[];
  alignedCount: number;
}

export interface AnalysisSeries {
  kind: 'series';
  id: string;
  label: string;
  values: unknown[];
  timestamps: string[];
}

export type CatalogueEntry = AnalysisPair | AnalysisSeries;

export interface AnalysisCatalogue {
  pairs: AnalysisPair[];
  series: AnalysisSeries[];
}

/** The values, label and dates one panel of a series receives. */
export interface DataSource {
  label: string;
  values: number[];
  timestamps: string[];
  /** Pasted values carry made-up dates, one a year. */
  pasted?: boolean;
}

export const CUSTOM_DATA_LABEL = 'Custom data';

/** Session-storage key of a project's pasted values. */
export const customDataKey = (projectId: string) => `statistics_custom_${projectId}`;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown) => (Array.isArray(v) ? v.map((t) => (typeof t === 'string' ? t : String(t ?? ''))) : []);
const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

/** The positions where both sides hold a number, kept together so that no value changes partner. */
function alignedValues(p: Record<string, unknown>) {
  const obs = list(p.observed_values);
  const sim = list(p.simulated_values);
  const stamps = texts(p.timestamps);
  const observed: number[] = [];
  const simulated: number[] = [];
  const timestamps: string[] = [];
  for (let i = 0; i < Math.min(obs.length, sim.length); i += 1) {
    const o = obs[i];
    const s = sim[i];
    if (!isFiniteNumber(o) || !isFiniteNumber(s)) continue;
    observed.push(o);
    simulated.push(s);
    timestamps.push(stamps[i] ?? String(i));
  }
  return { observed, simulated, timestamps, alignedCount: observed.length };
}

/** The pairs and series of an analysis-series answer; entries without an id are left out. */
export function readCatalogue(answer: unknown): AnalysisCatalogue {
  if (!isRecord(answer)) return { pairs: [], series: [] };
  const pairs: AnalysisPair[] = [];
  for (const p of Array.isArray(answer.pairs) ? answer.pairs : []) {
    if (!isRecord(p) || typeof p.id !== 'string') continue;
    pairs.push({ kind: 'pair', id: p.id, label: text(p.label, p.id), ...alignedValues(p) });
  }
  const series: AnalysisSeries[] = [];
  for (const s of Array.isArray(answer.series) ? answer.series : []) {
    if (!isRecord(s) || typeof s.id !== 'string') continue;
    series.push({
      kind: 'series',
      id: s.id,
      label: text(s.label, s.id),
      values: list(s.values),
      timestamps: texts(s.timestamps),
    });
  }
  return { pairs, series };
}

/** The entry named by pairId, else seriesId, else the first pair, else the first series. */
export function selectEntry(catalogue: AnalysisCatalogue, wanted: { pairId?: string | null; seriesId?: string | null }): CatalogueEntry | undefined {
  const all: CatalogueEntry[] = [...catalogue.pairs, ...catalogue.series];
  const byId = (id: string | null | undefined) => (id ? all.find((e) => e.id === id) : undefined);
  return byId(wanted.pairId) ?? byId(wanted.seriesId) ?? catalogue.pairs[0] ?? catalogue.series[0];
}

/**
 * A pair gives its simulated values; a series its finite values, each with its timestamp
 * (the value's position as text when it has none).
 */
export function projectSource(entry: CatalogueEntry): DataSource {
  if (entry.kind === 'pair') return { label: entry.label, values: entry.simulated, timestamps: entry.timestamps };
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
  return pasted
    .split(/[\s,]+/)
    .filter((piece) => piece !== '')
    .map(Number)
    .filter(Number.isFinite);
}

const pad = (n: number, width: number) => String(n).padStart(width, '0');

/** Value i is dated the first of January of year 2000 + i. */
export function customSource(pasted: string): DataSource {
  const values = parsePastedValues(pasted);
  return { label: CUSTOM_DATA_LABEL, values, timestamps: values.map((_, i) => `${pad(2000 + i, 4)}-01-01`), pasted: true };
}

/** The number of aligned points of a pair, 0 without one. */
export const alignedPoints = (pair: AnalysisPair | undefined) => pair?.alignedCount ?? 0;
