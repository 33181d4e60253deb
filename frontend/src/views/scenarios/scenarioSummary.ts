// How the scenario list reads a stored scenario: its kind and group, the status it shows,
// and its changes in plain words with the numbers formatted the way hydrologists read them.
import type { Scenario } from '../../api/scenarioQueries';
import { type DateFormats, formatPeriod, readDateFormats } from '../../components/charts/chartFormat';
import { isRecord } from '../../lib/storage';

export type { Scenario };

export type Kind = 'climate' | 'land_use' | 'parameters' | 'water_use' | 'inputs' | 'ensemble' | 'stress' | 'combined';

/** The kinds in the order the filter and the labels use. */
export const KIND_LABELS: readonly (readonly [Kind, string])[] = [
  ['climate', 'Climate change'],
  ['land_use', 'Land use'],
  ['parameters', 'Parameters'],
  ['water_use', 'Water use'],
  ['inputs', 'Period & inputs'],
  ['ensemble', 'Parameter ensemble'],
  ['stress', 'Stress test'],
  ['combined', 'Combined'],
];

export const kindLabel = (kind: Kind) => KIND_LABELS.find(([k]) => k === kind)?.[1] ?? kind;

export const EDITABLE_KINDS: readonly Kind[] = ['climate', 'land_use', 'parameters', 'water_use', 'inputs'];

const paramsOf = (s: Scenario): Record<string, unknown> => (isRecord(s.parameters) ? s.parameters : {});

export function kindOf(s: Scenario): Kind {
  const p = paramsOf(s);
  if (typeof p.stress_group === 'string') return 'stress';
  if (s.scenario_type === 'parameter_sensitivity') return 'ensemble';
  if (s.scenario_type === 'custom' || Array.isArray(p.combined_from)) return 'combined';
  if (s.scenario_type === 'land_use' || s.scenario_type === 'parameters' || s.scenario_type === 'water_use' || s.scenario_type === 'inputs') {
    return s.scenario_type;
  }
  return 'climate';
}

export interface Group {
  kind: 'stress' | 'ensemble';
  /** The stress group id, or the ensemble group id. */
  id: string;
  name: string;
}

export function groupOf(s: Scenario): Group | null {
  const p = paramsOf(s);
  if (typeof p.stress_group === 'string') {
    return { kind: 'stress', id: p.stress_group, name: typeof p.stress_name === 'string' ? p.stress_name : s.name };
  }
  const ensemble = s.ensemble_group ?? p.ensemble_group;
  if (typeof ensemble === 'string' && s.scenario_type === 'parameter_sensitivity') {
    return { kind: 'ensemble', id: ensemble, name: s.name.split(' \u00b7 ')[0] ?? s.name };
  }
  return null;
}

/** A member's title inside its group: the name after the first " · ". */
export function memberTitle(name: string): string {
  const at = name.indexOf(' \u00b7 ');
  return at < 0 ? name : name.slice(at + 3);
}

export type Status = 'Complete' | 'Running' | 'Applied' | 'Failed' | 'Draft';

export function statusOf(s: Scenario): Status {
  const raw = (s.last_run_status || s.status || 'draft').toLowerCase();
  if (raw === 'complete') return 'Complete';
  if (raw === 'running') return 'Running';
  if (raw === 'applied') return 'Applied';
  if (raw === 'failed') return 'Failed';
  return 'Draft';
}

export type ListEntry = { kind: 'scenario'; scenario: Scenario } | { kind: 'group'; group: Group; members: Scenario[] };

/** List order kept; the members of one group gather at the place of its first member. */
export function listEntries(scenarios: readonly Scenario[]): ListEntry[] {
  const entries: ListEntry[] = [];
  const groups = new Map<string, Scenario[]>();
  for (const s of scenarios) {
    const group = groupOf(s);
    if (!group) {
      entries.push({ kind: 'scenario', scenario: s });
      continue;
    }
    const key = `${group.kind}:${group.id}`;
    const members = groups.get(key);
    if (members) members.push(s);
    else {
      const fresh = [s];
      groups.set(key, fresh);
      entries.push({ kind: 'group', group, members: fresh });
    }
  }
  return entries;
}

/** "Stress test · 3 runs · 1 complete, 1 failed". */
export function groupLine(group: Group, members: readonly Scenario[]): string {
  const statuses = members.map(statusOf);
  const complete = statuses.filter((s) => s === 'Complete').length;
  const failed = statuses.filter((s) => s === 'Failed').length;
  const count = `${members.length} ${group.kind === 'stress' ? 'runs' : 'members'}`;
  return `${kindLabel(group.kind)} \u00b7 ${count} \u00b7 ${complete} complete${failed > 0 ? `, ${failed} failed` : ''}`;
}

// ---------------------------------------------------------------------------------------
// Number formats

const MINUS = '\u2212';

/** A number or a numeric text, else null. */
export function numberOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value.trim().replace(MINUS, '-'));
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** Drops the binary noise of arithmetic (1.1025 − 1 is 0.10249999…), so that halves round up. */
const settle = (value: number) => Number(value.toPrecision(12));

/** |value| to the given decimals, a half rounded up as written in decimals. */
function roundedMagnitude(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.round(settle(Math.abs(value) * scale)) / scale;
}

/** 4 significant digits, without trailing zeros. */
export function formatNumber(value: number): string {
  return String(Number(value.toPrecision(4)));
}

/** "0 °C", else "+1.5 °C" or "−0.25 °C" with at most 2 decimals. */
export function formatTemperature(change: number): string {
  const magnitude = roundedMagnitude(change, 2);
  if (magnitude === 0) return '0 \u00b0C';
  return `${change > 0 ? '+' : MINUS}${magnitude} \u00b0C`;
}

/** A factor as the change it makes: "0%", else "+5%" or "−15%" with at most 1 decimal. */
export function formatFactor(factor: number): string {
  const change = (factor - 1) * 100;
  const magnitude = roundedMagnitude(change, 1);
  if (magnitude === 0) return '0%';
  return `${change > 0 ? '+' : MINUS}${magnitude}%`;
}

function signedPercent(value: number): string {
  return `${value > 0 ? '+' : MINUS}${formatNumber(Math.abs(value))}%`;
}

/** One formatted value when all agree, else the smallest and the largest joined by " to ". */
function range(values: readonly number[], format: (v: number) => string): string {
  const low = format(Math.min(...values));
  const high = format(Math.max(...values));
  return low === high ? low : `${low} to ${high}`;
}

/** Twelve numbers, or null. */
export function twelveNumbers(value: unknown): number[] | null {
  if (!Array.isArray(value) || value.length !== 12) return null;
  const numbers = value.map(numberOf);
  return numbers.every((n): n is number => n !== null) ? numbers : null;
}

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
const lastPart = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

function entries(value: unknown): [string, unknown][] {
  return isRecord(value) ? Object.entries(value) : [];
}

function climateLine(p: Record<string, unknown>): string | null {
  const monthlyT = twelveNumbers(p.monthly_temperature_delta);
  const monthlyP = twelveNumbers(p.monthly_precipitation_factor);
  if (monthlyT || monthlyP) {
    const parts: string[] = [];
    if (monthlyT?.some((v) => v !== 0)) parts.push(`temperature ${range(monthlyT, formatTemperature)}`);
    if (monthlyP?.some((v) => v !== 1)) parts.push(`precipitation ${range(monthlyP, formatFactor)}`);
    return parts.length > 0 ? `By month: ${parts.join(', ')}` : null;
  }
  const parts: string[] = [];
  const t = numberOf(p.temperature_delta);
  const f = numberOf(p.precipitation_factor);
  if (t !== null && t !== 0) parts.push(`temperature ${formatTemperature(t)}`);
  if (f !== null && f !== 1) parts.push(`precipitation ${formatFactor(f)}`);
  return parts.length > 0 ? capitalise(parts.join(', ')) : null;
}

function landUsePercentLine(p: Record<string, unknown>): string | null {
  const changes = isRecord(p.land_use_percent_changes)
    ? { urban: p.land_use_percent_changes.urbanization, deforest: p.land_use_percent_changes.deforestation, agri: p.land_use_percent_changes.agriculture }
    : { urban: p.urbanization_percent, deforest: p.deforestation_percent, agri: p.agriculture_change_percent };
  const parts: string[] = [];
  const urban = numberOf(changes.urban);
  const deforest = numberOf(changes.deforest);
  const agri = numberOf(changes.agri);
  if (urban) parts.push(`urban ${signedPercent(urban)}`);
  if (deforest) parts.push(`forest ${signedPercent(-deforest)}`);
  if (agri) parts.push(`agriculture ${signedPercent(agri)}`);
  return parts.length > 0 ? `Land use: ${parts.join(', ')}` : null;
}

const valueText = (value: unknown) => {
  const n = numberOf(value);
  return n === null ? String(value) : formatNumber(n);
};

function flowText(entry: Record<string, unknown>): string {
  const monthly = twelveNumbers(entry.monthly);
  const flow = monthly ? range(monthly, formatNumber) : valueText(entry.value);
  return `${flow} m\u00b3/s at subbasin ${String(entry.subbasin ?? '')}`;
}

/** The changes of a scenario's parameters in plain words, one line each. */
export function summaryLines(scenarioType: string, parameters: unknown, formats: DateFormats = DEFAULT_FORMATS): string[] {
  const p = isRecord(parameters) ? parameters : {};
  const lines: string[] = [];
  if (typeof p.period_start === 'string' && typeof p.period_end === 'string') lines.push(`Period ${formatPeriod({ start: p.period_start, end: p.period_end }, formats)}`);
  const replaced = (Array.isArray(p.replace_files) ? p.replace_files : [])
    .map((r) => (isRecord(r) && typeof r.target === 'string' ? lastPart(r.target) : null))
    .filter((name): name is string => name !== null);
  if (replaced.length > 0) lines.push(`Replaces ${replaced.join(', ')}`);
  const climate = climateLine(p);
  if (climate) lines.push(climate);
  const pet = numberOf(p.pet_factor);
  if (pet !== null && pet !== 1) lines.push(`Evaporation (PET) ${formatFactor(pet)}`);
  if (p.shift_temperature_normals === false) lines.push('Monthly temperature normals left unchanged');
  const landUse = landUsePercentLine(p);
  if (landUse) lines.push(landUse);
  const classChanges = entries(p.land_use_changes);
  if (classChanges.length > 0) lines.push(`Land use: ${classChanges.map(([from, to]) => `${from} \u2192 ${String(to)}`).join(', ')}`);
  if (scenarioType !== 'parameter_sensitivity' || p.member_index !== undefined) {
    const changes = entries(p.parameter_changes);
    const absolute = (typeof p.parameter_mode === 'string' ? p.parameter_mode : 'absolute').toLowerCase() === 'absolute';
    if (changes.length > 0) lines.push(changes.map(([name, v]) => `${name} ${absolute ? '=' : '\u00d7'} ${valueText(v)}`).join(', '));
  }
  const values = entries(p.parameter_values);
  if (values.length > 6) {
    lines.push(`${values.length} parameter values set${typeof p.calibration_label === 'string' ? ` (${p.calibration_label})` : ''}`);
  } else if (values.length > 0) {
    lines.push(values.map(([name, v]) => `${name} = ${valueText(v)}`).join(', '));
  }
  for (const w of Array.isArray(p.withdrawals) ? p.withdrawals : []) if (isRecord(w)) lines.push(`Withdraw ${flowText(w)}`);
  for (const m of Array.isArray(p.minimum_flows) ? p.minimum_flows : []) if (isRecord(m)) lines.push(`Keep at least ${flowText(m)}`);
  if (typeof p.member_index === 'number' && typeof p.member_count === 'number') lines.push(`Ensemble member ${p.member_index} of ${p.member_count}`);
  if (Array.isArray(p.combined_from)) lines.push(`Combines ${p.combined_from.map(String).join(', ')}`);
  return lines;
}

const DEFAULT_FORMATS = readDateFormats(undefined);

export const scenarioSummary = (s: Scenario, formats: DateFormats = DEFAULT_FORMATS) => summaryLines(s.scenario_type, s.parameters, formats);

/**
 * The list row's one line: every change, joined, so that a combined scenario reads as all
 * its parts and not its first; "No changes" for none.
 */
export function summaryHeadline(lines: readonly string[]): string {
  return lines.length === 0 ? 'No changes' : lines.join(' \u00b7 ');
}

/** The combine dialog's first name: "Combined: A + B", cut to 80 characters. */
export const combinedName = (scenarios: readonly Pick<Scenario, 'name'>[]) => `Combined: ${scenarios.map((s) => s.name).join(' + ')}`.slice(0, 80);
