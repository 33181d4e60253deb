// What a view says of series the server sent thinned: a very large output's hydrographs and
// series catalogue keep each stretch's highest and lowest values, and say from how many.

/** A series as the hydrographs or catalogue answer sends it; only a thinned one has the two fields. */
export interface MaybeThinned {
  values: readonly unknown[];
  thinned?: unknown;
  full_count?: unknown;
}

/** The number of points a series was thinned from, or none when it came whole. */
export function fullCount(series: MaybeThinned): number | undefined {
  if (series.thinned !== true || typeof series.full_count !== 'number' || !Number.isFinite(series.full_count)) return undefined;
  return series.full_count > series.values.length ? series.full_count : undefined;
}

/** "Showing 40,000 of the 3,000,000 points, each stretch's highest and lowest kept.", or none for a whole series. */
export function thinnedPointsNote(shown: number, full: number | undefined): string | undefined {
  if (full === undefined || full <= shown) return undefined;
  return `Showing ${shown.toLocaleString()} of the ${full.toLocaleString()} points, each stretch’s highest and lowest kept.`;
}

/** The note of the first thinned series of those shown; none when all came whole. */
export function thinnedNote(series: readonly MaybeThinned[]): string | undefined {
  for (const s of series) {
    const note = thinnedPointsNote(s.values.length, fullCount(s));
    if (note) return note;
  }
  return undefined;
}
