// The scenario builder's form: its start values, the stress grid as typed, the checks
// before saving, the parameters object each type sends, and a stored scenario read back.
import { isRecord } from '../../lib/storage';
import { formatNumber, numberOf, type Scenario, twelveNumbers } from './scenarioSummary';

export type ScenarioType = 'climate_change' | 'land_use' | 'parameters' | 'water_use' | 'inputs' | 'parameter_sensitivity';

export const SCENARIO_TYPES: readonly { value: ScenarioType; label: string; description: string }[] = [
  { value: 'climate_change', label: 'Climate change', description: 'Change temperature, precipitation and evaporation.' },
  { value: 'land_use', label: 'Land use change', description: 'Reassign HRUs between land-cover classes.' },
  { value: 'parameters', label: 'Parameters', description: 'Set or scale model parameters, or use a calibrated set.' },
  { value: 'water_use', label: 'Water use', description: 'Withdrawals and minimum flows at subbasin outlets.' },
  { value: 'inputs', label: 'Period & inputs', description: 'Other dates, or replacement forcing and starting conditions.' },
  { value: 'parameter_sensitivity', label: 'Parameter ensemble', description: 'Many runs sampling parameter ranges.' },
];

/** A number input's value: a number, or the text typed so far. */
export type Num = number | string;

export type ClimateMode = 'yearly' | 'monthly' | 'grid';

export interface Flow {
  subbasin: string;
  byMonth: boolean;
  value: Num;
  monthly: Num[];
}

export interface ParameterEdit {
  mode: 'multiply' | 'set';
  value: Num;
}

export interface CalibratedSet {
  label: string;
  /** The calibration it came from, when it came from one this session knows. */
  id?: string;
  values: Record<string, number>;
}

export interface Replacement {
  /** Tells the rows apart while they are edited. */
  key: number;
  target: string;
  file: File | null;
  stored?: { originalName: string; size: number; warnings: string[] };
}

export interface BuilderForm {
  type: ScenarioType;
  name: string;
  description: string;
  climateMode: ClimateMode;
  temperatureDelta: Num;
  precipitationFactor: Num;
  monthlyTemperature: Num[];
  monthlyPrecipitation: Num[];
  gridTemperatures: string;
  gridFactors: string;
  petFactor: Num;
  shiftNormals: boolean;
  startYear: Num;
  endYear: Num;
  urbanization: number;
  deforestation: number;
  agriculture: number;
  /** Chosen parameters in the order they were chosen. */
  edits: Record<string, ParameterEdit>;
  calibrated: CalibratedSet | null;
  withdrawals: Flow[];
  minimumFlows: Flow[];
  periodOn: boolean;
  periodStart: string;
  periodEnd: string;
  replacements: Replacement[];
  members: Num;
  /** Parameters to vary with their multiplier range, in the order they were chosen. */
  varied: Record<string, [Num, Num]>;
}

export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const;

export const GRID_LIMITS = { values: 9, runs: 81 } as const;
export const START_TEMPERATURES = '0, 1, 2, 3, 4';
export const START_FACTORS = '0.8, 0.9, 1, 1.1, 1.2';

export const START_FORM: BuilderForm = {
  type: 'climate_change',
  name: '',
  description: '',
  climateMode: 'yearly',
  temperatureDelta: 0,
  precipitationFactor: 1,
  monthlyTemperature: Array<Num>(12).fill(0),
  monthlyPrecipitation: Array<Num>(12).fill(1),
  gridTemperatures: START_TEMPERATURES,
  gridFactors: START_FACTORS,
  petFactor: 1,
  shiftNormals: true,
  startYear: 2030,
  endYear: 2050,
  urbanization: 0,
  deforestation: 0,
  agriculture: 0,
  edits: {},
  calibrated: null,
  withdrawals: [],
  minimumFlows: [],
  periodOn: false,
  periodStart: '',
  periodEnd: '',
  replacements: [],
  members: 8,
  varied: {},
};

/** The names offered when the project's parameters can't be read. */
export const FALLBACK_PARAMETERS = ['SNOW_SWI', 'RAINSNOW_TEMP', 'MELT_FACTOR', 'DD_MELT_TEMP', 'BASEFLOW_COEFF', 'PERC_COEFF', 'K_INTERFLOW', 'K_BASEFLOW'];

export const DEFAULT_RANGE: [number, number] = [0.8, 1.2];

// ---------------------------------------------------------------------------------------
// Presets

export interface ClimatePreset {
  label: string;
  apply: Partial<BuilderForm>;
}

export const CLIMATE_PRESETS: readonly ClimatePreset[] = [
  { label: 'Mild (+1.5 \u00b0C, +5 % precipitation)', apply: { climateMode: 'yearly', temperatureDelta: 1.5, precipitationFactor: 1.05 } },
  { label: 'Moderate (+2.5 \u00b0C, \u22125 % precipitation)', apply: { climateMode: 'yearly', temperatureDelta: 2.5, precipitationFactor: 0.95 } },
  { label: 'Strong (+4.5 \u00b0C, \u221215 % precipitation)', apply: { climateMode: 'yearly', temperatureDelta: 4.5, precipitationFactor: 0.85 } },
  {
    label: 'Stress test: 0 to +4 \u00b0C \u00d7 \u221220 to +20 % precipitation',
    apply: { climateMode: 'grid', gridTemperatures: START_TEMPERATURES, gridFactors: START_FACTORS },
  },
  {
    label: 'Wetter winters, drier summers (by month)',
    apply: {
      climateMode: 'monthly',
      monthlyTemperature: [2.5, 2.5, 2, 1.5, 1.5, 2, 2.5, 2.5, 2, 1.5, 2, 2.5],
      monthlyPrecipitation: [1.12, 1.1, 1.08, 1.05, 1, 0.92, 0.85, 0.85, 0.95, 1.05, 1.1, 1.12],
    },
  },
];

export const LAND_USE_PRESETS: readonly { label: string; values: [number, number, number] }[] = [
  { label: 'Urban development', values: [30, 20, 10] },
  { label: 'Agricultural expansion', values: [0, 0, 30] },
  { label: 'Reforestation', values: [-20, -40, -10] },
  { label: 'No change', values: [0, 0, 0] },
];

/** Yearly to monthly fills all twelve months with the yearly values. */
export function switchClimateMode(form: BuilderForm, mode: ClimateMode): Partial<BuilderForm> {
  if (mode === 'monthly' && form.climateMode === 'yearly') {
    return {
      climateMode: mode,
      monthlyTemperature: Array<Num>(12).fill(form.temperatureDelta),
      monthlyPrecipitation: Array<Num>(12).fill(form.precipitationFactor),
    };
  }
  return { climateMode: mode };
}

// ---------------------------------------------------------------------------------------
// The stress grid

/** A number as typed, or null: blanks and the sign "−" read as plain numbers. */
export function toNumber(value: Num): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  return numberOf(value);
}

/**
 * One axis of the grid: split at blanks, commas and semicolons, "−" read as "-", every
 * number rounded to 4 decimals, repeats dropped, sorted; null when a part isn't a number.
 */
export function parseAxis(text: string): number[] | null {
  const parts = text.replace(/\u2212/g, '-').split(/[\s,;]+/).filter((part) => part !== '');
  const values: number[] = [];
  for (const part of parts) {
    const n = Number(part);
    if (!Number.isFinite(n)) return null;
    const rounded = Math.round(n * 1e4) / 1e4 + 0;
    if (!values.includes(rounded)) values.push(rounded);
  }
  return values.sort((a, b) => a - b);
}

export interface Grid {
  temperatures: number[];
  factors: number[];
  runs: number;
  hasNoChange: boolean;
}

export function readGrid(temperatures: string, factors: string): Grid | null {
  const t = parseAxis(temperatures);
  const p = parseAxis(factors);
  if (!t || !p) return null;
  const hasNoChange = t.includes(0) && p.includes(1);
  return { temperatures: t, factors: p, runs: t.length * p.length - (hasNoChange ? 1 : 0), hasNoChange };
}

/** "5 × 5 grid: 24 runs (the no-change cell is the project’s own latest run)". */
export function gridLine(grid: Grid): string {
  const head = `${grid.temperatures.length} \u00d7 ${grid.factors.length} grid: ${grid.runs} run${grid.runs === 1 ? '' : 's'}`;
  return grid.hasNoChange ? `${head} (the no-change cell is the project\u2019s own latest run)` : head;
}

export const GRID_NOTE = 'Each run changes every day by the same amount.';

// ---------------------------------------------------------------------------------------
// Checks

const outside = (value: Num, low: number, high: number) => {
  const n = toNumber(value);
  return n === null || n < low || n > high;
};

function gridProblem(form: BuilderForm): string | null {
  const t = parseAxis(form.gridTemperatures);
  const p = parseAxis(form.gridFactors);
  if (!t || !p || t.length === 0 || p.length === 0) return 'Enter numbers separated by commas on both axes.';
  if (t.length > GRID_LIMITS.values || p.length > GRID_LIMITS.values) return `Use up to ${GRID_LIMITS.values} values on each axis.`;
  if (t.length * p.length > GRID_LIMITS.runs) return `Use up to ${GRID_LIMITS.runs} runs.`;
  if (t.some((v) => Math.abs(v) > 10)) return 'Temperature changes should be between -10\u00b0C and +10\u00b0C.';
  if (p.some((v) => v < 0.3 || v > 3)) return 'Precipitation factors should be between 0.3 and 3.';
  if (t.length === 1 && p.length === 1 && t[0] === 0 && p[0] === 1) return 'Add changes other than no change.';
  return null;
}

function climateProblems(form: BuilderForm): string[] {
  const problems: string[] = [];
  if (form.climateMode === 'yearly') {
    if (outside(form.temperatureDelta, -10, 10)) problems.push('Temperature change should be between -10\u00b0C and +10\u00b0C');
    else if (outside(form.precipitationFactor, 0.5, 2)) problems.push('Precipitation factor should be between 0.5 and 2.0');
  } else if (form.climateMode === 'grid') {
    const problem = gridProblem(form);
    if (problem) problems.push(problem);
  } else if (form.monthlyTemperature.some((v) => outside(v, -10, 10))) {
    problems.push('Each month\u2019s temperature change should be between -10\u00b0C and +10\u00b0C.');
  } else if (form.monthlyPrecipitation.some((v) => outside(v, 0.3, 3))) {
    problems.push('Each month\u2019s precipitation factor should be between 0.3 and 3.');
  }
  if (outside(form.petFactor, 0.5, 2)) problems.push('Evaporation factor should be between 0.5 and 2.0');
  if (problems.length === 0 && form.climateMode !== 'grid' && climateChangesNothing(form)) problems.push(NO_CLIMATE_CHANGE);
  return problems;
}

export const NO_CLIMATE_CHANGE = 'This scenario changes nothing: set a temperature, precipitation or evaporation change.';

/** A yearly or monthly climate form whose every change is none: +0 °C, ×1 precipitation and evaporation. */
function climateChangesNothing(form: BuilderForm): boolean {
  const none = (values: readonly Num[], nothing: number) => values.every((v) => toNumber(v) === nothing);
  const temperatures = form.climateMode === 'monthly' ? form.monthlyTemperature : [form.temperatureDelta];
  const factors = form.climateMode === 'monthly' ? form.monthlyPrecipitation : [form.precipitationFactor];
  return none(temperatures, 0) && none(factors, 1) && toNumber(form.petFactor) === 1;
}

function flowValues(flow: Flow): Num[] {
  return flow.byMonth ? flow.monthly : [flow.value];
}

function waterUseProblem(form: BuilderForm): string | null {
  const flows = [...form.withdrawals, ...form.minimumFlows];
  if (flows.length === 0) return 'Add a withdrawal or a minimum flow.';
  if (flows.some((f) => f.subbasin.trim() === '')) return 'Choose a subbasin for every flow.';
  if (flows.some((f) => flowValues(f).some((v) => { const n = toNumber(v); return n === null || n < 0; }))) {
    return 'Flows must be numbers of 0 m\u00b3/s or more.';
  }
  const kept = form.minimumFlows.map((f) => f.subbasin.trim());
  if (new Set(kept).size !== kept.length) return 'Keep one minimum flow per subbasin.';
  return null;
}

function inputsProblem(form: BuilderForm): string | null {
  if (!form.periodOn && form.replacements.length === 0) return 'Change the period or add a file to replace.';
  if (form.periodOn && (form.periodStart === '' || form.periodEnd === '')) return 'Give the period a first and a last day.';
  if (form.periodOn && form.periodEnd < form.periodStart) return 'The period ends before it starts.';
  if (form.replacements.some((r) => r.target === '' || (!r.file && !r.stored))) {
    return 'Choose the model file and a new file for every row, or remove the row.';
  }
  return null;
}

function parametersProblem(form: BuilderForm): string | null {
  const edits = Object.values(form.edits);
  if (edits.length === 0 && !form.calibrated) return 'Choose parameters to change, or start from a calibration.';
  if (edits.some((e) => toNumber(e.value) === null)) return 'Give every chosen parameter a number.';
  if (edits.some((e) => e.mode === 'multiply' && (toNumber(e.value) ?? 0) <= 0)) return 'Multipliers should be above 0.';
  return null;
}

/** The problems that keep the form from being saved: the first of each group, in form order. */
export function formProblems(form: BuilderForm): string[] {
  const problems: string[] = [];
  if (form.name.trim() === '') problems.push('Scenario name is required');
  const typed = (() => {
    switch (form.type) {
      case 'climate_change':
        return climateProblems(form);
      case 'water_use':
        return [waterUseProblem(form)];
      case 'inputs':
        return [inputsProblem(form)];
      case 'parameters':
        return [parametersProblem(form)];
      case 'land_use':
        return [form.urbanization === 0 && form.deforestation === 0 && form.agriculture === 0 ? 'Set at least one land-use change' : null];
      case 'parameter_sensitivity':
        return [Object.keys(form.varied).length === 0 ? 'Select at least one parameter to vary' : null];
    }
  })();
  return [...problems, ...typed.filter((p): p is string => p !== null)];
}

/** Whether the form holds anything typed or chosen since it opened; a chosen file counts by its name and size. */
export function formChanged(first: BuilderForm, form: BuilderForm): boolean {
  const comparable = (f: BuilderForm) =>
    JSON.stringify({ ...f, replacements: f.replacements.map((r) => ({ ...r, key: 0, file: r.file ? [r.file.name, r.file.size] : null })) });
  return comparable(first) !== comparable(form);
}

// ---------------------------------------------------------------------------------------
// The parameters object

const num = (value: Num, fallback: number) => toNumber(value) ?? fallback;
const mean3 = (values: Num[], fallback: number) => Math.round((values.reduce<number>((sum, v) => sum + num(v, fallback), 0) / values.length) * 1000) / 1000;

/** The members count as sent: 2 to 20, 8 for anything that isn't a number. */
export const memberCount = (value: Num) => {
  const n = toNumber(value);
  return n === null ? 8 : Math.min(20, Math.max(2, Math.round(n)));
};

function climateParameters(form: BuilderForm, normalsShown: boolean): Record<string, unknown> {
  const head: Record<string, unknown> =
    form.climateMode === 'monthly'
      ? {
          temperature_delta: mean3(form.monthlyTemperature, 0),
          precipitation_factor: mean3(form.monthlyPrecipitation, 1),
          monthly_temperature_delta: form.monthlyTemperature.map((v) => num(v, 0)),
          monthly_precipitation_factor: form.monthlyPrecipitation.map((v) => num(v, 1)),
        }
      : form.climateMode === 'grid'
        ? { temperature_delta: 0, precipitation_factor: 1 }
        : { temperature_delta: num(form.temperatureDelta, 0), precipitation_factor: num(form.precipitationFactor, 1) };
  const out: Record<string, unknown> = { ...head, pet_factor: num(form.petFactor, 1) };
  if (normalsShown && !form.shiftNormals) out.shift_temperature_normals = false;
  if (form.climateMode === 'grid') {
    const grid = readGrid(form.gridTemperatures, form.gridFactors);
    out.stress_grid = { temperature_deltas: grid?.temperatures ?? [], precipitation_factors: grid?.factors ?? [] };
  }
  out.start_year = num(form.startYear, 2030);
  out.end_year = num(form.endYear, 2050);
  return out;
}

const flowEntry = (flow: Flow) =>
  flow.byMonth ? { subbasin: flow.subbasin.trim(), monthly: flow.monthly.map((v) => num(v, 0)) } : { subbasin: flow.subbasin.trim(), value: num(flow.value, 0) };

/**
 * The calibrated values that a Multiply edit scales too. A scenario that sets a parameter and
 * scales it is applied set first, then scaled, so it gives their product; combining it with
 * others takes it so too.
 */
export function scaledCalibratedValues(form: Pick<BuilderForm, 'calibrated' | 'edits'>): { name: string; value: number; factor: number; result: number }[] {
  const values = form.calibrated?.values ?? {};
  return Object.entries(form.edits)
    .filter(([name, e]) => e.mode === 'multiply' && typeof values[name] === 'number')
    .map(([name, e]) => {
      const factor = num(e.value, 1);
      return { name, value: values[name]!, factor, result: values[name]! * factor };
    });
}

function parameterParameters(form: BuilderForm): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const edits = Object.entries(form.edits);
  const multiplied = edits.filter(([, e]) => e.mode === 'multiply');
  if (multiplied.length > 0) {
    out.parameter_changes = Object.fromEntries(multiplied.map(([name, e]) => [name, num(e.value, 1)]));
    out.parameter_mode = 'multiplier';
  }
  const values = { ...(form.calibrated?.values ?? {}), ...Object.fromEntries(edits.filter(([, e]) => e.mode === 'set').map(([name, e]) => [name, num(e.value, 0)])) };
  if (Object.keys(values).length > 0) out.parameter_values = values;
  if (form.calibrated) {
    out.calibration_label = form.calibrated.label;
    if (form.calibrated.id) out.calibration_id = form.calibrated.id;
  }
  return out;
}

/** The parameters object of the form's type; `normalsShown` says whether the normals switch was offered. */
export function buildParameters(form: BuilderForm, normalsShown: boolean): Record<string, unknown> {
  switch (form.type) {
    case 'climate_change':
      return climateParameters(form, normalsShown);
    case 'land_use':
      return { urbanization_percent: form.urbanization, deforestation_percent: form.deforestation, agriculture_change_percent: form.agriculture };
    case 'parameters':
      return parameterParameters(form);
    case 'water_use':
      return { withdrawals: form.withdrawals.map(flowEntry), minimum_flows: form.minimumFlows.map(flowEntry) };
    case 'inputs':
      return form.periodOn ? { period_start: form.periodStart, period_end: form.periodEnd } : {};
    case 'parameter_sensitivity': {
      const names = Object.keys(form.varied);
      return {
        parameters: names,
        ranges: Object.fromEntries(Object.entries(form.varied).map(([name, [lo, hi]]) => [name, [num(lo, DEFAULT_RANGE[0]), num(hi, DEFAULT_RANGE[1])]])),
        sampling_method: 'latin_hypercube',
        num_samples: memberCount(form.members),
      };
    }
  }
}

// ---------------------------------------------------------------------------------------
// Reading a stored scenario back

const EDITABLE_TYPES: readonly ScenarioType[] = ['climate_change', 'land_use', 'parameters', 'water_use', 'inputs'];

const storedNumber = (value: unknown, fallback: number) => numberOf(value) ?? fallback;

function storedFlows(value: unknown): Flow[] {
  return (Array.isArray(value) ? value : []).filter(isRecord).map((entry) => {
    const subbasin = entry.subbasin === undefined || entry.subbasin === null ? '' : String(entry.subbasin);
    const monthly = twelveNumbers(entry.monthly);
    if (monthly && monthly.some((v) => v !== monthly[0])) return { subbasin, byMonth: true, value: monthly[0] ?? 0, monthly };
    const value = monthly ? (monthly[0] ?? 0) : storedNumber(entry.value, 0);
    return { subbasin, byMonth: false, value, monthly: Array<Num>(12).fill(value) };
  });
}

function numberMap(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isRecord(value)) return out;
  for (const [name, v] of Object.entries(value)) {
    const n = numberOf(v);
    if (n !== null) out[name] = n;
  }
  return out;
}

/** The form of a stored scenario, for editing it. */
export function formFromScenario(s: Scenario): BuilderForm {
  const p = isRecord(s.parameters) ? s.parameters : {};
  const type = (EDITABLE_TYPES as readonly string[]).includes(s.scenario_type) ? (s.scenario_type as ScenarioType) : 'climate_change';
  const form: BuilderForm = { ...START_FORM, type, name: s.name, description: s.description ?? '' };

  form.temperatureDelta = storedNumber(p.temperature_delta, 0);
  form.precipitationFactor = storedNumber(p.precipitation_factor, 1);
  form.petFactor = storedNumber(p.pet_factor, 1);
  form.shiftNormals = p.shift_temperature_normals !== false;
  form.startYear = storedNumber(p.start_year, 2030);
  form.endYear = storedNumber(p.end_year, 2050);
  const monthlyT = twelveNumbers(p.monthly_temperature_delta);
  const monthlyP = twelveNumbers(p.monthly_precipitation_factor);
  if (monthlyT || monthlyP) {
    form.climateMode = 'monthly';
    form.monthlyTemperature = monthlyT ?? Array<Num>(12).fill(form.temperatureDelta);
    form.monthlyPrecipitation = monthlyP ?? Array<Num>(12).fill(form.precipitationFactor);
  }

  const percents = isRecord(p.land_use_percent_changes) ? p.land_use_percent_changes : null;
  form.urbanization = storedNumber(percents ? percents.urbanization : p.urbanization_percent, 0);
  form.deforestation = storedNumber(percents ? percents.deforestation : p.deforestation_percent, 0);
  form.agriculture = storedNumber(percents ? percents.agriculture : p.agriculture_change_percent, 0);

  const edits: Record<string, ParameterEdit> = {};
  const absolute = (typeof p.parameter_mode === 'string' ? p.parameter_mode : 'absolute').toLowerCase() === 'absolute';
  for (const [name, value] of Object.entries(numberMap(p.parameter_changes))) edits[name] = { mode: absolute ? 'set' : 'multiply', value };
  const values = numberMap(p.parameter_values);
  if (typeof p.calibration_label === 'string') {
    form.calibrated = { label: p.calibration_label, values, ...(typeof p.calibration_id === 'string' ? { id: p.calibration_id } : {}) };
  } else {
    for (const [name, value] of Object.entries(values)) edits[name] = { mode: 'set', value };
  }
  form.edits = edits;

  form.withdrawals = storedFlows(p.withdrawals);
  form.minimumFlows = storedFlows(p.minimum_flows);

  if (typeof p.period_start === 'string') {
    form.periodOn = true;
    form.periodStart = p.period_start;
    form.periodEnd = typeof p.period_end === 'string' ? p.period_end : '';
  }
  form.replacements = (Array.isArray(p.replace_files) ? p.replace_files : [])
    .filter(isRecord)
    .filter((r) => typeof r.target === 'string')
    .map((r, key) => ({
      key,
      target: r.target as string,
      file: null,
      stored: {
        originalName: typeof r.original_name === 'string' ? r.original_name : String(r.target),
        size: storedNumber(r.size, 0),
        warnings: (Array.isArray(r.warnings) ? r.warnings : []).map(String),
      },
    }));
  return form;
}

// ---------------------------------------------------------------------------------------
// Calibrations and parameters offered

export interface CalibrationChoice {
  id: string;
  label: string;
  values: Record<string, number>;
}

const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "DDS · 17 Dec · NSE 0.8123 (applied)". */
export function calibrationLabel(session: Record<string, unknown>): string {
  const algorithm = typeof session.algorithm === 'string' ? session.algorithm.toUpperCase() : 'CALIBRATION';
  const created = typeof session.created_at === 'string' ? new Date(session.created_at) : null;
  const day = created && !Number.isNaN(created.getTime()) ? `${created.getDate()} ${MONTH_NAMES[created.getMonth()]}` : null;
  const best = numberOf(session.best_objective);
  const objective = [typeof session.objective_function === 'string' ? session.objective_function : null, best === null ? null : formatNumber(best)]
    .filter(Boolean)
    .join(' ');
  const parts = [algorithm, day, objective || null].filter((part): part is string => Boolean(part));
  return `${parts.join(' \u00b7 ')}${session.parameters_applied === true ? ' (applied)' : ''}`;
}

/** The calibrations whose best values can start a parameters scenario. */
export function calibrationChoices(sessions: unknown): CalibrationChoice[] {
  const list = Array.isArray(sessions) ? sessions : [];
  const choices: CalibrationChoice[] = [];
  for (const s of list) {
    if (!isRecord(s)) continue;
    const id = typeof s.calibration_id === 'string' ? s.calibration_id : typeof s.id === 'string' ? s.id : null;
    const values = numberMap(s.best_parameters);
    if (id && Object.keys(values).length > 0) choices.push({ id, label: calibrationLabel(s), values });
  }
  return choices;
}

export interface OfferedParameter {
  name: string;
  current: number | null;
  suggestedMin: number | null;
  suggestedMax: number | null;
}

/** The multiplier range a parameter starts with in an ensemble. */
export function ensembleRange(p: OfferedParameter | undefined): [number, number] {
  if (!p || p.current === null || p.current === 0 || p.suggestedMin === null || p.suggestedMax === null) return DEFAULT_RANGE;
  const low = p.suggestedMin / p.current;
  const high = p.suggestedMax / p.current;
  if (!Number.isFinite(low) || !Number.isFinite(high) || low <= 0 || high <= 0 || low >= high) return DEFAULT_RANGE;
  return [Number(Math.max(0.1, low).toPrecision(4)), Number(Math.min(5, high).toPrecision(4))];
}

/** Chosen names first (in the order chosen), then the rest; both filtered by the name filter. */
export function offeredOrder(names: readonly string[], chosen: readonly string[], filter: string): string[] {
  const needle = filter.trim().toLowerCase();
  const match = (name: string) => needle === '' || name.toLowerCase().includes(needle);
  const rest = names.filter((n) => !chosen.includes(n));
  return [...chosen.filter(match), ...rest.filter(match)];
}

/** The trends a land-use form sets, in the order they are carried out. */
export function landUseTrends(form: Pick<BuilderForm, 'urbanization' | 'deforestation' | 'agriculture'>): string[] {
  const out: string[] = [];
  if (form.urbanization > 0) out.push('urbanization');
  if (form.deforestation > 0) out.push('deforestation');
  if (form.agriculture > 0) out.push('agriculture');
  if (form.urbanization < 0) out.push('de-urbanization');
  if (form.deforestation < 0) out.push('reforestation');
  if (form.agriculture < 0) out.push('agriculture reduction');
  return out;
}
