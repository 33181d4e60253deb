// The alignment of an observed with a simulated series, as the server counts a pair's
// "aligned_count": the positions where both series hold a finite number, up to the shortest
// of the simulated time stamps and the two value lists, each dated by the simulated series.
// The series of one output share their time axis, so equal positions are equal time stamps.

export interface SeriesData {
  timestamps?: readonly unknown[];
  values?: readonly unknown[];
}

export interface AlignedPair {
  timestamps: string[];
  observed: number[];
  simulated: number[];
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The aligned points of a pair; values at one position are kept together, so none changes partner. */
export function alignPair(observed: SeriesData, simulated: SeriesData): AlignedPair {
  const obs = observed.values ?? [];
  const sim = simulated.values ?? [];
  const stamps = simulated.timestamps ?? [];
  const out: AlignedPair = { timestamps: [], observed: [], simulated: [] };
  const n = Math.min(stamps.length, obs.length, sim.length);
  for (let i = 0; i < n; i += 1) {
    const o = obs[i];
    const s = sim[i];
    if (!isFiniteNumber(o) || !isFiniteNumber(s)) continue;
    out.observed.push(o);
    out.simulated.push(s);
    out.timestamps.push(String(stamps[i] ?? i));
  }
  return out;
}
