// The rows of the parameters answer as the parameter picker shows them, and the rules of
// picking whole parameters and their classes ("NAME" against "NAME::CLASS").
import { isRecord } from '../lib/storage';

export interface ParameterClass {
  className: string;
  currentValue: number | null;
  suggestedMin: number | null;
  suggestedMax: number | null;
}

/** What values a parameter takes by its kind in Raven, as the server checks a launch's bounds. */
export type ValueKind = 'any' | 'non_negative' | 'fraction';

export interface ParameterRow {
  name: string;
  valueKind: ValueKind;
  table: string;
  currentValue: number | null;
  suggestedMin: number | null;
  suggestedMax: number | null;
  groupMode: 'scale' | 'shift' | null;
  classes: ParameterClass[];
  /** Raven's sentence when the last run's log says the model does not use the parameter (Raven's words, shown as such; never for a parameter the model's methods read). */
  unused: string | null;
  /** The largest value Raven runs with while the other parameters stay as they are, and why (SAT_WILT against FIELD_CAPACITY). */
  ravenMax: { value: number; reason: string } | null;
  /** The sentence naming the line Raven ignores, for a parameter defined only there: never picked. */
  ignored: string | null;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** One row per name (a later row replaces an earlier one), sorted by name. */
export function readParameterRows(answer: unknown): ParameterRow[] {
  const rows = new Map<string, ParameterRow>();
  for (const r of Array.isArray(answer) ? answer : []) {
    if (!isRecord(r) || typeof r.name !== 'string') continue;
    rows.set(r.name, {
      name: r.name,
      valueKind: r.value_kind === 'non_negative' || r.value_kind === 'fraction' ? r.value_kind : 'any',
      table: typeof r.table === 'string' ? r.table : '',
      currentValue: num(r.current_value),
      suggestedMin: num(r.suggested_min),
      suggestedMax: num(r.suggested_max),
      groupMode: r.group_mode === 'scale' || r.group_mode === 'shift' ? r.group_mode : null,
      classes: (Array.isArray(r.classes) ? r.classes : []).filter(isRecord).map((c) => ({
        className: typeof c.class_name === 'string' ? c.class_name : '',
        currentValue: num(c.current_value),
        suggestedMin: num(c.suggested_min),
        suggestedMax: num(c.suggested_max),
      })),
      unused: typeof r.unused === 'string' && r.unused ? r.unused : null,
      ravenMax: num(r.raven_max) !== null && typeof r.raven_max_reason === 'string' ? { value: num(r.raven_max)!, reason: r.raven_max_reason } : null,
      ignored: typeof r.ignored === 'string' && r.ignored ? r.ignored : null,
    });
  }
  return [...rows.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** The rows a search may move: not those Raven ignores. */
export const pickableRows = (rows: readonly ParameterRow[]) => rows.filter((r) => !r.ignored);

export const TABLE_LABELS: Record<string, string> = {
  LandUseParameterList: 'Land use',
  VegetationParameterList: 'Vegetation',
  SoilParameterList: 'Soil',
  SnowParameterList: 'Snow',
  SoilProfiles: 'Soil profile',
  directive: 'Global',
};

export const tableLabel = (table: string) => TABLE_LABELS[table] ?? table;

/** "[DEFAULT]" as Default, another bracketed name without its brackets. */
export function classLabel(name: string): string {
  if (name === '[DEFAULT]') return 'Default';
  return name.startsWith('[') && name.endsWith(']') ? name.slice(1, -1) : name;
}

export const classKey = (name: string, className: string) => `${name}::${className}`;

/** "MELT_FACTOR · FOREST" for a class key, the name for a whole parameter. */
export function keyLabel(key: string): string {
  const at = key.indexOf('::');
  return at < 0 ? key : `${key.slice(0, at)} \u00b7 ${classLabel(key.slice(at + 2))}`;
}

/**
 * The keys after picking one: a chosen key is dropped; a whole parameter drops its
 * classes; a class drops its whole parameter.
 */
export function toggleKey(selected: readonly string[], key: string): string[] {
  if (selected.includes(key)) return selected.filter((k) => k !== key);
  const at = key.indexOf('::');
  const kept = at < 0 ? selected.filter((k) => !k.startsWith(`${key}::`)) : selected.filter((k) => k !== key.slice(0, at));
  return [...kept, key];
}

/** The note above a parameter's class list. */
export function groupNote(row: ParameterRow): string {
  const k = row.classes.length;
  if (!row.groupMode) return `All ${k} classes share one value.`;
  const head =
    row.groupMode === 'scale'
      ? `Scales all ${k} classes by one factor, keeping their ratios; the range limits every class.`
      : `Shifts all ${k} classes by one offset, keeping their differences; the range limits every class.`;
  const values = row.classes.map((c) => c.currentValue).filter((v): v is number => v !== null);
  const { suggestedMin: lo, suggestedMax: hi } = row;
  if (hi !== null && values.some((v) => v >= hi)) return `${head} A class is already at the suggested Max, so values can only go down unless you raise Max.`;
  const atMin = lo !== null && values.some((v) => v <= lo && (row.groupMode === 'shift' || v > 0));
  if (atMin) return `${head} A class is already at the suggested Min, so values can only go up unless you lower Min.`;
  return head;
}

/** Significant digits as plain text (0.0598452 for 6), "\u2014" for no number. */
export function significant(value: number | null | undefined, digits: number): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '\u2014';
  return String(Number(value.toPrecision(digits)));
}

/** The kind of a key's parameter ("NAME" or "NAME::CLASS"); any where the rows don't have it. */
export function valueKindOf(rows: readonly Pick<ParameterRow, 'name' | 'valueKind'>[], key: string): ValueKind {
  const at = key.indexOf('::');
  return rows.find((r) => r.name === (at < 0 ? key : key.slice(0, at)))?.valueKind ?? 'any';
}

/** The server's sentence refusing a range that leaves the parameter's kind; null when it keeps to it. */
export function rangeOutsideKind(key: string, kind: ValueKind, min: number, max: number): string | null {
  if (kind === 'any') return null;
  const at = key.indexOf('::');
  const name = at < 0 ? key : key.slice(0, at);
  if (min < 0 && kind === 'fraction') return `${name} is a fraction from 0 to 1, so its minimum ${min} is below what Raven can use. Set the minimum to 0 or more.`;
  if (min < 0) return `${name} can't be negative in Raven, so its minimum ${min} is out of its range. Set the minimum to 0 or more.`;
  if (kind === 'fraction' && max > 1) return `${name} is a fraction from 0 to 1, so its maximum ${max} is above what Raven can use. Set the maximum to 1 or less.`;
  return null;
}
