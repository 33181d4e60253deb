// What the results page reads from a series' names: its unit group, whether it is observed,
// flow-like or a forcing, the hydrograph's first selection and the series menu's rules.

export interface SeriesLike {
  variable: string;
  unit?: string | null;
  role?: string | null;
  label?: string | null;
}

export interface UnitGroup {
  key: string;
  label: string;
}

const DIMENSIONLESS: UnitGroup = { key: 'dimensionless', label: '—' };

function normalised(text: string): string {
  return text.toLowerCase().replace(/m³/g, 'm3').replace(/°/g, 'deg').replace(/²/g, '2').trim();
}

/** The text inside the last square brackets, or "". */
export function bracketText(text: string | null | undefined): string {
  const match = /\[([^\]]*)\]\s*$/.exec(text ?? '') ?? /\[([^\]]*)\]/.exec(text ?? '');
  return match ? match[1]!.trim() : '';
}

function knownGroup(candidate: string): UnitGroup | undefined {
  const t = normalised(candidate);
  if (t === '') return undefined;
  if (t.includes('m3/s') || /\bm3 s\b/.test(t) || /\bcms\b/.test(t)) return { key: 'm3/s', label: 'm³/s' };
  if (/mj\s*\/?\s*m2\s*\/?\s*d/.test(t)) return { key: 'mj/m2/d', label: 'MJ/m²/d' };
  if (/\bswe\b/.test(t)) return { key: 'mm swe', label: 'mm SWE' };
  if (t === 'c' || t === 'deg c' || t === 'degc' || t === 'celsius' || /\bdeg ?c\b/.test(t) || t.includes('celsius')) return { key: 'degc', label: '°C' };
  if (t.includes('mm/d') || /\bmm d\b/.test(t) || t.endsWith('/d')) return { key: 'mm/d', label: 'mm/d' };
  if (t === 'mm' || (t.endsWith('mm') && !t.includes('/') && !t.includes('mj'))) return { key: 'mm', label: 'mm' };
  if (t === 'none' || t === '-' || t === '—' || t === 'dimensionless') return DIMENSIONLESS;
  return undefined;
}

/**
 * The unit group: from the unit, then the bracketed text of the label and variable, then
 * the label and variable themselves; an unknown unit is a group of its own.
 */
export function unitGroup(series: SeriesLike): UnitGroup {
  const label = series.label ?? '';
  const candidates = [series.unit ?? '', bracketText(label), bracketText(series.variable), label, series.variable];
  for (const candidate of candidates) {
    const group = knownGroup(candidate);
    if (group) return group;
  }
  const own = (series.unit ?? '').trim() || bracketText(label) || bracketText(series.variable);
  return own ? { key: `unit:${own.toLowerCase()}`, label: own } : { key: 'value', label: 'Value' };
}

const names = (s: SeriesLike) => `${s.variable} ${s.label ?? ''}`.toLowerCase();

export function isObserved(s: SeriesLike): boolean {
  if (s.role === 'observed') return true;
  const text = names(s);
  return text.includes('observed') || text.includes(' obs');
}

export function isFlowLike(s: SeriesLike): boolean {
  if (s.role === 'observed' || s.role === 'simulated') return true;
  const text = `${names(s)} ${normalised(s.unit ?? '')}`.replace(/m³/g, 'm3');
  if (text.includes('m3/s') || text.includes('discharge') || text.includes('streamflow')) return true;
  return text.includes('flow') && !text.includes('snow');
}

export function isForcingLike(s: SeriesLike): boolean {
  if (s.role === 'forcing') return true;
  const text = names(s);
  return (
    text.includes('precip') ||
    text.includes('rainfall') ||
    text.includes('rain [') ||
    (text.includes('temp') && !text.includes('stream')) ||
    text.includes(' pet') ||
    text.trimStart().startsWith('pet')
  );
}

/** The name without a trailing bracketed unit: "Sub1 [m3/s]" reads "Sub1". */
/** The name without its trailing unit; a layer index ("Soil Water[1]") is part of the name, so two layers never read alike. */
export const displayName = (variable: string) => variable.replace(/\s*\[(?!\d+\])[^\]]*\]\s*$/, '').trim() || variable;

const pairName = (variable: string) => displayName(variable).replace(/\s*\(?\bobs(erved)?\b\)?\s*/gi, ' ').trim().toLowerCase();

/**
 * The simulated partner of each observed series (undefined for the others): the series of
 * the same name without "observed" ("Sub3 (observed) [m3/s]" pairs with "Sub3 [m3/s]"), else
 * the nearest series before it that is not observed, as the hydrograph file sets them.
 */
export function observedPartners(series: readonly SeriesLike[]): (string | undefined)[] {
  const simulated = series.filter((s) => !isObserved(s));
  return series.map((s, i) => {
    if (!isObserved(s)) return undefined;
    const name = pairName(s.variable);
    const same = simulated.find((c) => pairName(c.variable) === name);
    if (same) return same.variable;
    for (let j = i - 1; j >= 0; j -= 1) if (!isObserved(series[j]!)) return series[j]!.variable;
    return undefined;
  });
}

/** The hydrograph's first selection: observed and flow-like series, else all but forcings, else all. */
export function initialSelection(series: readonly SeriesLike[]): string[] {
  const flow = series.filter((s) => isObserved(s) || isFlowLike(s));
  if (flow.length > 0) return flow.map((s) => s.variable);
  const notForcing = series.filter((s) => !isForcingLike(s));
  return (notForcing.length > 0 ? notForcing : series).map((s) => s.variable);
}

/** After a reload: vanished variables leave the selection, new flow-like ones join it. */
export function reconcileSelection(selected: readonly string[], before: readonly SeriesLike[], after: readonly SeriesLike[]): string[] {
  const present = new Set(after.map((s) => s.variable));
  const known = new Set(before.map((s) => s.variable));
  const kept = selected.filter((v) => present.has(v));
  const added = after.filter((s) => !known.has(s.variable) && (isObserved(s) || isFlowLike(s))).map((s) => s.variable);
  return [...kept, ...added.filter((v) => !kept.includes(v))];
}

/** The series of the selection, in the order they were chosen (so that the first axis stays the first group chosen). */
export function chosenSeries<T extends SeriesLike>(series: readonly T[], selected: readonly string[]): T[] {
  return selected.map((v) => series.find((s) => s.variable === v)).filter((s): s is T => s !== undefined);
}

/** The unit groups of the chosen series, in the order they are first met. */
export function groupsOf(series: readonly SeriesLike[]): UnitGroup[] {
  const out: UnitGroup[] = [];
  for (const s of series) {
    const group = unitGroup(s);
    if (!out.some((g) => g.key === group.key)) out.push(group);
  }
  return out;
}

/** Why a series cannot be added to the selection, or undefined when it can. */
export function refusalReason(candidate: SeriesLike, selected: readonly SeriesLike[], dualAxis: boolean): string | undefined {
  const groups = groupsOf(selected);
  const group = unitGroup(candidate);
  if (groups.length === 0 || groups.some((g) => g.key === group.key)) return undefined;
  if (!dualAxis) return `Requires same unit (${groups[0]!.label}). Enable “Compare on dual axis” to add ${group.label}.`;
  if (groups.length >= 2) return 'At most two unit groups can be plotted together.';
  return undefined;
}

export interface PlottedSelection {
  /** The series drawn, with the axis each stands on. */
  shown: { series: SeriesLike; axis: 0 | 1 }[];
  groups: UnitGroup[];
  /** Set when mixed units were cut to the first group. */
  note?: string;
}

/** The selection as drawn: one axis per unit group with the second axis, else the first group only. */
export function plottedSelection(selected: readonly SeriesLike[], dualAxis: boolean): PlottedSelection {
  const groups = groupsOf(selected);
  if (groups.length <= 1 || (dualAxis && groups.length === 2)) {
    return { shown: selected.map((series) => ({ series, axis: unitGroup(series).key === groups[0]?.key ? 0 : 1 })), groups };
  }
  const first = groups[0]!;
  const limit = dualAxis ? groups.slice(0, 2) : [first];
  return {
    shown: selected.filter((s) => limit.some((g) => g.key === unitGroup(s).key)).map((series) => ({ series, axis: unitGroup(series).key === first.key ? 0 : 1 })),
    groups: limit,
    note: dualAxis ? undefined : 'Showing the first unit group only. Enable dual axis to compare mixed units.',
  };
}

/** "No series selected", "3 series · m³/s", "4 series · m³/s + mm/d (dual axis)" or every unit. */
export function selectionSummary(selected: readonly SeriesLike[], dualAxis: boolean): string {
  if (selected.length === 0) return 'No series selected';
  const groups = groupsOf(selected);
  const count = `${selected.length} series`;
  if (groups.length === 1) return `${count} · ${groups[0]!.label}`;
  if (groups.length === 2 && dualAxis) return `${count} · ${groups[0]!.label} + ${groups[1]!.label} (dual axis)`;
  return `${count} · ${groups.map((g) => g.label).join(', ')}`;
}

export type RoleBadge = 'observed' | 'simulated' | 'forcing' | 'other';

export function roleOf(s: SeriesLike): RoleBadge {
  if (isObserved(s)) return 'observed';
  if (s.role === 'simulated') return 'simulated';
  if (isForcingLike(s)) return 'forcing';
  return 'other';
}
