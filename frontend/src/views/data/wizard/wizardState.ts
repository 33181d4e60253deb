// The import wizard's state and its rules: which step follows which, what each button needs,
// and the import options the upload calls send. Pure, so every step can be tested alone.
import type { ContinuityReport, DatasetStation, DetectionProfile, SeriesReport, ImportOptions, NormalizedDataset, PrepareResult, TablePreview, WritePlanAnswer } from '../../../api/data';
import { type DateFormats, formatTimestamp } from '../../../components/charts/chartFormat';
import type { ModelReads } from '../../../api/models';
import { parseRvh, type Subbasin } from '../../model-config/visual/rvhModel';
import { filesRavenReads } from './gaugePlan';

export type Family = 'upload' | 'eccc_station' | 'wsc_historical' | 'reanalysis_grid' | 'existing_raven';

export const FAMILIES: readonly { value: Family; label: string; description: string }[] = [
  { value: 'upload', label: 'Auto-detect upload', description: 'Let Tolvane infer ECCC, WSC, reanalysis, or generic CSV.' },
  { value: 'eccc_station', label: 'ECCC / weathercan', description: 'An MSC / ECCC climate CSV for precipitation and temperature forcing.' },
  { value: 'wsc_historical', label: 'Water Survey Canada', description: 'A WSC or HYDAT CSV for streamflow and water level observations.' },
  { value: 'reanalysis_grid', label: 'Reanalysis extract', description: 'Gridded or extracted climate reanalysis tables.' },
  { value: 'existing_raven', label: 'Existing Raven file', description: 'Pass through .rvt or .tb0 without CSV conversion.' },
];

export const SEMANTIC_TYPES = [
  { value: 'precipitation', label: 'Precipitation (PRECIP forcing)' },
  { value: 'temperature', label: 'Temperature (TEMP_MAX / TEMP_MIN)' },
  { value: 'flow', label: 'Streamflow (HYDROGRAPH observation)' },
  { value: 'water_level', label: 'Water level (STAGE observation)' },
  { value: 'other', label: 'Other' },
];

export const TEMPERATURE_ROLES = [
  { value: 'max', label: 'Max (TEMP_MAX)' },
  { value: 'min', label: 'Min (TEMP_MIN)' },
];

export const INFILL_METHODS = [
  { value: 'linear', label: 'Linear interpolation' },
  { value: 'nearest', label: 'Nearest neighbor' },
  { value: 'zero', label: 'Zero fill (precipitation)' },
  { value: 'ffill', label: 'Forward fill' },
  { value: 'bfill', label: 'Backward fill' },
  { value: 'mean', label: 'Series mean' },
];

export const STEPS = ['Source', 'Identify', 'Map', 'Quality', 'Repair', 'Write', 'Review'] as const;

const DESCRIPTIONS = [
  '',
  'Review detected source metadata before mapping variables.',
  'Confirm Raven variable mapping and column selection.',
  'Review role-aware continuity and quality blockers.',
  'Choose infill strategies for forcing gaps when needed.',
  'Generate Raven .rvt artifacts and update manifest wiring.',
  'Review generated Raven input files.',
];

export interface Mapping {
  semanticType: string;
  temperatureRole: string;
  timestampCol: string;
  valueCol: string;
  /** Only sent for observations. */
  subbasinId: number;
  /** The gauge a forcing import is for, as Raven names it; '' for the model's first. */
  gauge: string;
  /** A table's further columns and the forcing variable each is imported as ('' for none). */
  extra: Record<string, string>;
}

/** The forcing variables a table's further columns may be imported as. */
export const EXTRA_VARIABLES = ['PRECIP', 'RAINFALL', 'SNOWFALL', 'TEMP_MAX', 'TEMP_MIN', 'TEMP_AVE'] as const;

// What a column's name says it holds; the temperatures first, so "Max Temp" is not read as something else.
const COLUMN_VARIABLES: readonly [string, RegExp][] = [
  ['TEMP_MAX', /\b(t_?max|tx|max(imum)?[ _.-]*(air[ _.-]*)?temp\w*|temp\w*[ _.-]*max\w*)\b/i],
  ['TEMP_MIN', /\b(t_?min|tn|min(imum)?[ _.-]*(air[ _.-]*)?temp\w*|temp\w*[ _.-]*min\w*)\b/i],
  ['TEMP_AVE', /\b(t_?(avg|ave|mean)|(mean|avg|ave(rage)?)[ _.-]*temp\w*|temp\w*[ _.-]*(mean|avg|ave(rage)?))\b/i],
  ['RAINFALL', /\brain(fall)?\b/i],
  ['SNOWFALL', /\bsnow(fall)?\b/i],
  ['PRECIP', /\b(precip\w*|pcp|ppt|prcp|pr)\b/i],
  ['HYDROGRAPH', /\b(flow|discharge|streamflow|q)\b/i],
  ['STAGE', /\b(level|stage)\b/i],
];

/** The Raven variable a column's name says it holds, if any. */
export function columnVariable(column: string): string | null {
  return COLUMN_VARIABLES.find(([, re]) => re.test(column))?.[0] ?? null;
}

/** The Raven variable the mapping's type and role write. */
export function mappedVariable(m: Pick<Mapping, 'semanticType' | 'temperatureRole'>): string | null {
  switch (m.semanticType) {
    case 'precipitation': return 'PRECIP';
    case 'temperature': return m.temperatureRole === 'min' ? 'TEMP_MIN' : 'TEMP_MAX';
    case 'flow': return 'HYDROGRAPH';
    case 'water_level': return 'STAGE';
    default: return null;
  }
}

/** The column whose name matches the variable; rainfall and snowfall columns count as precipitation. */
export function matchingColumn(columns: readonly string[], variable: string | null, timestampCol: string): string | undefined {
  if (!variable) return undefined;
  const candidates = columns.filter((c) => c !== timestampCol);
  return candidates.find((c) => columnVariable(c) === variable) ?? (variable === 'PRECIP' ? candidates.find((c) => columnVariable(c) === 'RAINFALL') : undefined);
}

/** The further columns whose names say which forcing they hold, beside the value column of a forcing type. */
export function suggestedExtras(columns: readonly string[], m: Pick<Mapping, 'semanticType' | 'temperatureRole' | 'timestampCol' | 'valueCol'>): Record<string, string> {
  const main = mappedVariable(m);
  if (main !== 'PRECIP' && main !== 'TEMP_MAX' && main !== 'TEMP_MIN') return {};
  const out: Record<string, string> = {};
  const taken = new Set([main]);
  for (const c of columns) {
    if (c === m.timestampCol || c === m.valueCol) continue;
    const v = columnVariable(c);
    if (v && (EXTRA_VARIABLES as readonly string[]).includes(v) && !taken.has(v)) {
      out[c] = v;
      taken.add(v);
    }
  }
  return out;
}

/** A changed type or role takes the column whose name matches it, unless the user picked the
 *  value column; the further columns follow. */
function remapped(state: WizardState, patch: Partial<Mapping>): Mapping {
  const next = { ...state.mapping, ...patch };
  const typeChanged = (patch.semanticType !== undefined && patch.semanticType !== state.mapping.semanticType)
    || (patch.temperatureRole !== undefined && patch.temperatureRole !== state.mapping.temperatureRole);
  if (typeChanged && patch.valueCol === undefined && !state.picked.includes('valueCol')) {
    const column = matchingColumn(state.columns, mappedVariable(next), next.timestampCol);
    if (column) next.valueCol = column;
  }
  if (typeChanged || patch.valueCol !== undefined || patch.timestampCol !== undefined) next.extra = suggestedExtras(state.columns, next);
  return next;
}

export type PickedColumn = 'timestampCol' | 'valueCol';

export interface WizardState {
  /** 1 to 7. */
  step: number;
  family: Family;
  file: File | null;
  skiprows: number;
  delimiter: string;
  columns: string[];
  profile: DetectionProfile | null;
  /** The station imported of a file that holds several (its identifier, else its name); '' until picked. */
  station: string;
  mapping: Mapping;
  /** The mapping's columns the user picked; the others are the server's suggestion for the file. */
  picked: PickedColumn[];
  dataset: NormalizedDataset | null;
  continuity: ContinuityReport | null;
  /** What the write would change in the model's gauge, as the quality check's answer said. */
  writePlan: WritePlanAnswer | null;
  infill: Record<string, string>;
  result: PrepareResult | null;
  /** The user agreed to the old data the write replaces or leaves without data. */
  consent: boolean;
  /** Which row of a date the file gives twice with different values is written. */
  duplicates: 'refuse' | 'first' | 'last';
  busy: boolean;
  error: string | null;
}

export const initialWizardState: WizardState = {
  step: 1,
  family: 'upload',
  file: null,
  skiprows: 0,
  delimiter: '',
  columns: [],
  profile: null,
  station: '',
  mapping: { semanticType: 'precipitation', temperatureRole: 'max', timestampCol: 'timestamp', valueCol: 'value', subbasinId: 1, gauge: '', extra: {} },
  picked: [],
  dataset: null,
  continuity: null,
  writePlan: null,
  infill: {},
  result: null,
  consent: false,
  duplicates: 'refuse',
  busy: false,
  error: null,
};

export type WizardAction =
  | { type: 'family'; family: Family }
  | { type: 'file'; file: File | null }
  | { type: 'readOptions'; skiprows?: number; delimiter?: string }
  | { type: 'started' }
  | { type: 'duplicates'; keep: WizardState['duplicates'] }
  | { type: 'failed'; message: string }
  | { type: 'analysed'; preview: TablePreview; profile: DetectionProfile }
  | { type: 'mapping'; patch: Partial<Mapping> }
  | { type: 'station'; station: string }
  | { type: 'checked'; profile: DetectionProfile; dataset: NormalizedDataset; continuity: ContinuityReport; writePlan?: WritePlanAnswer | undefined }
  | { type: 'replanned'; writePlan: WritePlanAnswer | undefined }
  | { type: 'infill'; variable: string; method: string }
  | { type: 'refused'; continuity?: ContinuityReport; message?: string }
  | { type: 'written'; result: PrepareResult }
  | { type: 'consent'; given: boolean }
  | { type: 'goto'; step: number };

/** Choosing a family, or detecting one under "upload", presets the semantic type. */
export function presetSemanticType(kind: string | undefined): string | undefined {
  if (kind === 'wsc_historical') return 'flow';
  if (kind === 'eccc_station' || kind === 'reanalysis_grid') return 'precipitation';
  if (kind === 'existing_raven') return 'other';
  return undefined;
}

const withPreset = (mapping: Mapping, kind: string | undefined): Mapping => {
  const semanticType = presetSemanticType(kind);
  return semanticType ? { ...mapping, semanticType } : mapping;
};

function pickedAfter(picked: PickedColumn[], patch: Partial<Mapping>): PickedColumn[] {
  const now = (['timestampCol', 'valueCol'] as const).filter((key) => patch[key] !== undefined && !picked.includes(key));
  return now.length > 0 ? [...picked, ...now] : picked;
}

export function wizardReducer(state: WizardState, action: WizardAction): WizardState {
  switch (action.type) {
    case 'family':
      return { ...state, family: action.family, mapping: withPreset(state.mapping, action.family) };
    case 'file':
      return { ...state, file: action.file, picked: [], columns: [], profile: null, station: '', dataset: null, continuity: null, writePlan: null, infill: {}, result: null, duplicates: 'refuse', error: null };
    case 'readOptions':
      return { ...state, skiprows: action.skiprows ?? state.skiprows, delimiter: action.delimiter ?? state.delimiter };
    case 'started':
      return { ...state, busy: true, error: null };
    case 'duplicates':
      return { ...state, duplicates: action.keep };
    case 'failed':
      return { ...state, busy: false, error: action.message };
    case 'analysed': {
      const { columns, suggested_timestamp_col: ts, suggested_value_col: value } = action.preview;
      // A column the user picked stays while the table still has it; the rest are the server's suggestion.
      const kept = (key: PickedColumn, suggestion: string) =>
        state.picked.includes(key) && columns.includes(state.mapping[key]) ? state.mapping[key] : suggestion;
      const read = {
        ...state.mapping,
        timestampCol: kept('timestampCol', ts ?? columns[0] ?? 'timestamp'),
        valueCol: kept('valueCol', value ?? columns[1] ?? 'value'),
        gauge: '',
      };
      const picked = state.picked.filter((key) => read[key] === state.mapping[key]);
      const mapping = state.family === 'upload' ? withPreset(read, action.profile.source_kind) : read;
      const kind = state.family === 'upload' ? action.profile.source_kind : state.family;
      return {
        ...state,
        busy: false,
        columns,
        profile: action.profile,
        station: '',
        picked,
        mapping: { ...mapping, extra: kind === 'generic_csv' || kind === 'upload' ? suggestedExtras(columns, mapping) : {} },
      };
    }
    case 'mapping':
      return { ...state, mapping: remapped(state, action.patch), picked: pickedAfter(state.picked, action.patch), consent: false };
    case 'station':
      // Another station's rows: what was checked and the gauge picked for them no longer hold.
      return { ...state, station: action.station, dataset: null, continuity: null, writePlan: null, mapping: { ...state.mapping, gauge: '' }, consent: false };
    case 'replanned':
      return { ...state, busy: false, writePlan: action.writePlan ?? null, consent: false };
    case 'consent':
      return { ...state, consent: action.given };
    case 'checked': {
      const infill: Record<string, string> = {};
      for (const report of action.continuity.series_reports) infill[report.variable] = report.recommended_methods[0] ?? 'linear';
      return {
        ...state,
        busy: false,
        profile: action.profile,
        dataset: action.dataset,
        continuity: action.continuity,
        writePlan: action.writePlan ?? null,
        infill,
        consent: false,
        step: 4,
      };
    }
    case 'infill':
      return { ...state, infill: { ...state.infill, [action.variable]: action.method } };
    case 'refused':
      return {
        ...state,
        busy: false,
        continuity: action.continuity ?? state.continuity,
        error: action.message || 'Raven export blocked until forcing gaps are repaired',
      };
    case 'written':
      return { ...state, busy: false, result: action.result, step: 7 };
    case 'goto':
      return { ...state, step: action.step, error: null };
  }
}

/** The chosen family, or under "upload" what detection found. */
export function effectiveSourceKind(state: Pick<WizardState, 'family' | 'profile'>): string | undefined {
  return state.family === 'upload' ? state.profile?.source_kind : state.family;
}

const isPassthrough = (state: WizardState) => effectiveSourceKind(state) === 'existing_raven';

export function stepDescription(step: number, family: Family): string {
  if (step > 1) return DESCRIPTIONS[step - 1] ?? '';
  if (family === 'wsc_historical') return 'Upload a Water Survey of Canada or HYDAT CSV, then continue to normalization.';
  if (family === 'eccc_station') return 'Upload an ECCC / MSC climate CSV, then continue to normalization.';
  return 'Choose a source family and upload a file.';
}

export const progress = (step: number) => (step / STEPS.length) * 100;

/** The role the series will take: observations for flow and level, else what detection says. */
export function expectedRole(state: WizardState): 'forcing' | 'observation' {
  if (state.continuity) return state.continuity.role === 'observation' ? 'observation' : 'forcing';
  if (effectiveSourceKind(state) === 'eccc_station') return 'forcing';
  if (['flow', 'water_level'].includes(state.mapping.semanticType)) return 'observation';
  if (['precipitation', 'temperature'].includes(state.mapping.semanticType)) return 'forcing';
  return state.profile?.suggested_role === 'observation' ? 'observation' : 'forcing';
}

/** The forcing gaps need the repair step. */
const needsRepair = (c: ContinuityReport | null) => Boolean(c?.needs_transform && c.role === 'forcing');

/** What the Map step's button does: the quality check, or straight to writing. */
export const mapGoesToWrite = isPassthrough;

export function qualityNextStep(state: WizardState): 5 | 6 {
  return needsRepair(state.continuity) ? 5 : 6;
}

export function writeBackStep(state: WizardState): number {
  if (isPassthrough(state) && !state.continuity) return 3;
  return needsRepair(state.continuity) ? 5 : 4;
}

/** The steps behind the current one that its road passed by: quality and repair for a
 *  Raven file copied unchanged, repair for a series without forcing gaps. */
export function skippedSteps(state: WizardState): number[] {
  let skipped: number[] = [];
  if (isPassthrough(state) && !state.continuity) skipped = [4, 5];
  else if (state.continuity && !needsRepair(state.continuity)) skipped = [5];
  return skipped.filter((s) => s < state.step);
}

/** Whether the step's forward button may be pressed. */
export function canGoOn(state: WizardState): boolean {
  if (state.busy) return false;
  switch (state.step) {
    // A refused analysis keeps its sentence on this step, in place of going on without a profile.
    case 1: return state.file !== null && state.error === null;
    case 2: return (state.profile !== null && !needsStation(state)) || state.family === 'existing_raven';
    case 3: return isPassthrough(state) || (state.file !== null && state.columns.length > 0);
    default: return true;
  }
}

/** The stations of a file that holds several; empty for a file of one station. */
export const fileStations = (profile: DetectionProfile | null) => ((profile?.stations?.length ?? 0) > 1 ? profile!.stations! : []);

/** A file of several stations waits for the user to pick the one imported. */
export const needsStation = (state: Pick<WizardState, 'profile' | 'station'>) => fileStations(state.profile).length > 0 && state.station === '';

/** A forcing import into a model of several gauges waits for the user to pick one. */
export const needsGauge = (state: WizardState) =>
  (state.writePlan?.gauge_names?.length ?? 0) > 1 && expectedRole(state) === 'forcing' && !isPassthrough(state) && state.mapping.gauge === '';

/** Whether "Write Raven input" may be pressed; a write that replaces old data or leaves a method without its data waits for the user's word. */
export function canWrite(state: WizardState, needsConsent = false): boolean {
  if (state.busy) return false;
  if (needsGauge(state)) return false;
  if (needsConsent && !state.consent) return false;
  if (isPassthrough(state)) return true;
  const c = state.continuity;
  return c !== null && (!c.blocking || Object.values(state.infill).some((m) => m !== ''));
}

export function qualityLine(c: ContinuityReport): string {
  if (c.blocking) return 'Forcing export blocked until gaps are repaired.';
  if (c.role === 'observation') return 'Observation gaps are allowed; Raven export can proceed.';
  if (c.needs_transform) return 'Gaps detected; repair recommended before export.';
  return 'Series is continuous and ready for Raven export.';
}

const counted = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

/** The dates of a count, all of them or the first few the server names. */
function withDates(n: number, dates: string[] | undefined, formats: DateFormats): string {
  if (!dates || dates.length === 0 || n === 0) return '';
  const shown = dates.map((d) => formatTimestamp(d, formats)).join(', ');
  return n > dates.length ? ` (first ${dates.length}: ${shown})` : ` (${shown})`;
}

type SeriesCounts = Pick<SeriesReport, 'null_values' | 'missing_timestamps' | 'total_actual' | 'total_expected' | 'null_dates' | 'missing_dates'>;

export function seriesLine(r: SeriesCounts, formats: DateFormats): string {
  const nulls = counted(r.null_values, 'null value', 'null values') + withDates(r.null_values, r.null_dates, formats);
  const missing = counted(r.missing_timestamps, 'missing time stamp', 'missing time stamps') + withDates(r.missing_timestamps, r.missing_dates, formats);
  return `${nulls} · ${missing} · ${r.total_actual.toLocaleString()} of ${counted(r.total_expected, 'expected row', 'expected rows')}`;
}

/** How one series stands when it is written: the repair chosen for its gaps is applied first. */
export type WriteState = 'repaired' | 'blocking' | 'gaps' | 'continuous';

export interface WriteRow {
  variable: string;
  state: WriteState;
  /** The repair's label, for a repaired series. */
  repair?: string;
}

const hasGaps = (r: ContinuityReport['series_reports'][number]) => r.null_values > 0 || r.missing_timestamps > 0;
const infillLabel = (method: string) => INFILL_METHODS.find((m) => m.value === method)?.label ?? method;

/** Each series as the write will leave it: forcing gaps with a repair chosen count as repaired. */
export function writeRows(c: ContinuityReport, infill: Record<string, string>): WriteRow[] {
  return c.series_reports.map((r) => {
    const method = infill[r.variable] ?? '';
    if (c.role === 'forcing' && hasGaps(r) && method !== '') return { variable: r.variable, state: 'repaired', repair: infillLabel(method) };
    if (r.blocking) return { variable: r.variable, state: 'blocking' };
    return { variable: r.variable, state: hasGaps(r) ? 'gaps' : 'continuous' };
  });
}

/** The Write step's line: what the repair will do, rather than what the check found before it. */
export function writeLine(c: ContinuityReport, infill: Record<string, string>): string {
  const rows = writeRows(c, infill);
  if (rows.some((r) => r.state === 'blocking')) return 'Forcing export blocked until gaps are repaired.';
  const repaired = rows.filter((r) => r.state === 'repaired');
  if (repaired.length > 0) return `Gaps are filled as the file is written: ${repaired.map((r) => `${r.variable} by ${r.repair!.toLowerCase()}`).join(', ')}.`;
  return qualityLine(c);
}

/** "Columns: a, b, …" with at most eight names. */
export function columnsLine(columns: readonly string[]): string {
  return `Columns: ${columns.slice(0, 8).join(', ')}${columns.length > 8 ? '…' : ''}`;
}

export const matchText = (confidence: number) => `${Math.round(confidence * 100)}% match`;

/** The import options of the normalise and prepare calls. */
export function importOptions(state: WizardState): ImportOptions {
  const m = state.mapping;
  const kind = effectiveSourceKind(state);
  const extra = Object.fromEntries(Object.entries(m.extra).filter(([, v]) => v !== ''));
  return {
    column_map: (kind === 'generic_csv' || kind === 'reanalysis_grid') && Object.keys(extra).length > 0 ? extra : undefined,
    gauge: m.gauge || undefined,
    station: state.station || undefined,
    source_kind: effectiveSourceKind(state),
    timestamp_col: m.timestampCol,
    value_col: m.valueCol,
    semantic_type: m.semanticType,
    temperature_role: m.semanticType === 'temperature' ? m.temperatureRole : undefined,
    skiprows: state.skiprows,
    delimiter: state.delimiter,
    infill_methods: state.infill,
    subbasin_id: expectedRole(state) === 'observation' ? m.subbasinId : undefined,
    apply_infill: true,
    // Only the user's word lets a shorter file replace the old data.
    replace_shorter: state.consent && Boolean(state.writePlan?.shorter_period) ? true : undefined,
    duplicates: state.duplicates === 'refuse' ? undefined : state.duplicates,
  };
}

/** The subbasin observations go to by default: the first gauged one, else the first. */
export function defaultSubbasin(subbasins: readonly Subbasin[]): number | undefined {
  return (subbasins.find((s) => s.gauged) ?? subbasins[0])?.id;
}

export function reviewSummary(dataset: NormalizedDataset | null): string | undefined {
  if (!dataset) return undefined;
  return `Normalized ${dataset.series.length} series as ${dataset.primary_role} from ${dataset.source_kind}.`;
}

/** The subbasins of the .rvh files Raven reads, or null when it reads none. */
export function modelSubbasins(files: readonly { name: string; content?: string | undefined }[], reads: ModelReads | undefined): Subbasin[] | null {
  const rvh = filesRavenReads(files, reads, 'rvh');
  if (rvh.length === 0) return null;
  return rvh.flatMap((f) => parseRvh(f.content ?? '').config.subbasins);
}

/** "Daily" for "D", "Hourly" for "H", else the code as given. */
export function timestepLabel(code: string | null | undefined): string {
  const c = (code ?? '').trim().toUpperCase();
  if (c === 'D' || c === 'DAILY') return 'Daily';
  if (c === 'H' || c === 'HOURLY') return 'Hourly';
  return code ? `Time step ${code}` : 'Time step unknown';
}

/** "Station 08KC001 · SALMON RIVER NEAR PRINCE GEORGE (53.9, -122.7)": the dataset's station, with its number. */
/** "From column “Precip (mm)” in mm/d, to gauge Gauge1": where a series comes from and goes to. */
export function sourceLine(series: { source_column: string | null; unit: string } | undefined, target: string | null): string {
  const parts: string[] = [];
  if (series?.source_column) parts.push(`From column “${series.source_column}”${series.unit ? ` in ${series.unit}` : ''}`);
  if (target) parts.push(parts.length > 0 ? `to ${target}` : `To ${target}`);
  return parts.join(', ');
}

/** Where the series go: the gauge the write plan names for forcing, the chosen subbasin for observations. */
export function targetOf(state: Pick<WizardState, 'writePlan' | 'continuity' | 'mapping'>): string | null {
  if (state.continuity?.role === 'observation') return `subbasin ${state.mapping.subbasinId}`;
  // Of several gauges none is the target until the user picks it.
  if ((state.writePlan?.gauge_names?.length ?? 0) > 1 && state.mapping.gauge === '') return null;
  const gauge = state.writePlan?.gauges[0]?.gauge;
  return gauge ? `gauge ${gauge}` : null;
}

export function stationLine(dataset: { station: Partial<DatasetStation> | null } | null): string | null {
  const st = dataset?.station;
  if (!st) return null;
  const name = st.name?.trim() ?? '';
  const id = st.station_id?.trim() ?? '';
  if (!name && !id) return null;
  const at = typeof st.latitude === 'number' && typeof st.longitude === 'number' ? ` (${st.latitude}, ${st.longitude})` : '';
  return `Station ${[id, name].filter(Boolean).join(' · ')}${at}`;
}
