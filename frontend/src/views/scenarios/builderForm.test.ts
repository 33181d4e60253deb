import { describe, expect, it } from 'vitest';

import {
  type BuilderForm,
  buildParameters,
  calibrationChoices,
  ensembleRange,
  formFromScenario,
  formProblems,
  gridLine,
  landUseTrends,
  NO_CLIMATE_CHANGE,
  offeredOrder,
  parseAxis,
  readGrid,
  scaledCalibratedValues,
  START_FORM,
  switchClimateMode,
} from './builderForm';
import type { Scenario } from './scenarioSummary';

const form = (changes: Partial<BuilderForm>): BuilderForm => ({ ...START_FORM, name: 'S', ...changes });
const grid = (t: string, p: string) => form({ climateMode: 'grid', gridTemperatures: t, gridFactors: p });

describe('the stress grid as typed', () => {
  it.each([
    ['blanks, commas and semicolons', '0 1,2;3 ,, 4', [0, 1, 2, 3, 4]],
    ['the sign − and rounding to 4 decimals', '−1, 0.123456, 2', [-1, 0.1235, 2]],
    ['repeats dropped and sorted', '3 1 1.00001 3 -0', [0, 1, 3]],
    ['nothing', '  ', []],
    ['a part that is not a number', '1, two', null],
  ])('%s', (_, text, expected) => {
    expect(parseAxis(text)).toEqual(expected);
  });

  it.each([
    ['0, 1', '1, 1.1', '2 \u00d7 2 grid: 3 runs (the no-change cell is the project\u2019s own latest run)'],
    ['0 1 2 3 4', '0.8 0.9 1 1.1 1.2', '5 \u00d7 5 grid: 24 runs (the no-change cell is the project\u2019s own latest run)'],
    ['2', '1.1', '1 \u00d7 1 grid: 1 run'],
    ['1, 2', '0.9', '2 \u00d7 1 grid: 2 runs'],
  ])('%s × %s reads as "%s"', (t, p, line) => {
    const g = readGrid(t, p);
    expect(g && gridLine(g)).toBe(line);
  });

  it.each([
    ['0', '1', 'Add changes other than no change.'],
    ['', '1', 'Enter numbers separated by commas on both axes.'],
    ['1, x', '1', 'Enter numbers separated by commas on both axes.'],
    ['0 1 2 3 4 5 6 7 8 9', '1', 'Use up to 9 values on each axis.'],
    ['0, 11', '1', 'Temperature changes should be between -10\u00b0C and +10\u00b0C.'],
    ['0', '0.2, 1', 'Precipitation factors should be between 0.3 and 3.'],
    ['0, 1', '1, 1.1', null],
  ])('%s × %s: %s', (t, p, problem) => {
    expect(formProblems(grid(t, p))).toEqual(problem ? [problem] : []);
  });
});

describe('the checks before saving, the first problem of each group', () => {
  const flow = { subbasin: '1', byMonth: false, value: 1, monthly: Array(12).fill(1) };
  it.each<[string, Partial<BuilderForm>, string[]]>([
    ['name and evaporation both reported', { name: ' ', temperatureDelta: 11, petFactor: 3 }, ['Scenario name is required', 'Temperature change should be between -10\u00b0C and +10\u00b0C', 'Evaporation factor should be between 0.5 and 2.0']],
    ['yearly factor', { precipitationFactor: 2.5 }, ['Precipitation factor should be between 0.5 and 2.0']],
    ['yearly temperature not a number', { temperatureDelta: '' }, ['Temperature change should be between -10\u00b0C and +10\u00b0C']],
    ['a month out of range', { climateMode: 'monthly', monthlyTemperature: [...Array(11).fill(0), 12] }, ['Each month\u2019s temperature change should be between -10\u00b0C and +10\u00b0C.']],
    ['yearly, nothing changed', {}, [NO_CLIMATE_CHANGE]],
    ['yearly, only evaporation changed', { petFactor: 1.1 }, []],
    ['monthly, nothing changed', { climateMode: 'monthly', temperatureDelta: 2 }, [NO_CLIMATE_CHANGE]],
    ['monthly, one month warmer', { climateMode: 'monthly', monthlyTemperature: [...Array(11).fill(0), 0.5] }, []],
    ['a monthly factor not a number', { climateMode: 'monthly', monthlyPrecipitation: [...Array(11).fill(1), 'x'] }, ['Each month\u2019s precipitation factor should be between 0.3 and 3.']],
    ['land use without change', { type: 'land_use' }, ['Set at least one land-use change']],
    ['water use without flows', { type: 'water_use' }, ['Add a withdrawal or a minimum flow.']],
    ['a flow without subbasin', { type: 'water_use', withdrawals: [{ ...flow, subbasin: ' ' }] }, ['Choose a subbasin for every flow.']],
    ['a negative monthly flow', { type: 'water_use', withdrawals: [{ ...flow, byMonth: true, monthly: [...Array(11).fill(1), -1] }] }, ['Flows must be numbers of 0 m\u00b3/s or more.']],
    ['two minimum flows at one subbasin', { type: 'water_use', minimumFlows: [flow, { ...flow }] }, ['Keep one minimum flow per subbasin.']],
    ['a withdrawal and a minimum flow at one subbasin', { type: 'water_use', withdrawals: [flow], minimumFlows: [flow] }, []],
    ['inputs without anything', { type: 'inputs' }, ['Change the period or add a file to replace.']],
    ['a period without its last day', { type: 'inputs', periodOn: true, periodStart: '2001-01-01' }, ['Give the period a first and a last day.']],
    ['a period backwards', { type: 'inputs', periodOn: true, periodStart: '2001-02-01', periodEnd: '2001-01-31' }, ['The period ends before it starts.']],
    ['a row without a file', { type: 'inputs', replacements: [{ key: 0, target: 'a.rvt', file: null }] }, ['Choose the model file and a new file for every row, or remove the row.']],
    ['a stored row counts as a file', { type: 'inputs', replacements: [{ key: 0, target: 'a.rvt', file: null, stored: { originalName: 'b', size: 1, warnings: [] } }] }, []],
    ['parameters without anything', { type: 'parameters' }, ['Choose parameters to change, or start from a calibration.']],
    ['a calibrated set alone', { type: 'parameters', calibrated: { label: 'L', values: { A: 1 } } }, []],
    ['a parameter without number', { type: 'parameters', edits: { A: { mode: 'set', value: '' } } }, ['Give every chosen parameter a number.']],
    ['a multiplier of 0', { type: 'parameters', edits: { A: { mode: 'multiply', value: 0 } } }, ['Multipliers should be above 0.']],
    ['a value of 0 set', { type: 'parameters', edits: { A: { mode: 'set', value: 0 } } }, []],
    ['an ensemble without parameters', { type: 'parameter_sensitivity' }, ['Select at least one parameter to vary']],
  ])('%s', (_, changes, problems) => {
    expect(formProblems(form(changes))).toEqual(problems);
  });
});

describe('the parameters object of each type', () => {
  const monthlyT = [1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456, 1.23456];
  it.each<[string, Partial<BuilderForm>, boolean, Record<string, unknown>]>([
    [
      'climate, yearly, normals switch left on',
      { temperatureDelta: 1.5, precipitationFactor: 1.05 },
      true,
      { temperature_delta: 1.5, precipitation_factor: 1.05, pet_factor: 1, start_year: 2030, end_year: 2050 },
    ],
    [
      'climate, yearly, normals switch off',
      { temperatureDelta: 1.5, shiftNormals: false, petFactor: 0.9 },
      true,
      { temperature_delta: 1.5, precipitation_factor: 1, pet_factor: 0.9, shift_temperature_normals: false, start_year: 2030, end_year: 2050 },
    ],
    ['climate, normals off but the switch not shown', { shiftNormals: false }, false, { temperature_delta: 0, precipitation_factor: 1, pet_factor: 1, start_year: 2030, end_year: 2050 }],
    [
      'climate, monthly: means rounded to 3 decimals beside the arrays',
      { climateMode: 'monthly', monthlyTemperature: monthlyT, monthlyPrecipitation: [...Array(11).fill(1), 1.12] },
      false,
      {
        temperature_delta: 1.235,
        precipitation_factor: 1.01,
        monthly_temperature_delta: monthlyT,
        monthly_precipitation_factor: [...Array(11).fill(1), 1.12],
        pet_factor: 1,
        start_year: 2030,
        end_year: 2050,
      },
    ],
    [
      'climate, grid',
      { climateMode: 'grid', gridTemperatures: '1, 0', gridFactors: '1.1 1', startYear: 2040 },
      true,
      { temperature_delta: 0, precipitation_factor: 1, pet_factor: 1, stress_grid: { temperature_deltas: [0, 1], precipitation_factors: [1, 1.1] }, start_year: 2040, end_year: 2050 },
    ],
    ['land use', { type: 'land_use', urbanization: 30, deforestation: 20, agriculture: 10 }, false, { urbanization_percent: 30, deforestation_percent: 20, agriculture_change_percent: 10 }],
    [
      'parameters: multiplied, set over a calibrated set',
      {
        type: 'parameters',
        edits: { A: { mode: 'multiply', value: 1.1 }, B: { mode: 'set', value: 2 } },
        calibrated: { label: 'DDS \u00b7 1 Dec', id: 'c1', values: { B: 1, C: 3 } },
      },
      false,
      { parameter_changes: { A: 1.1 }, parameter_mode: 'multiplier', parameter_values: { B: 2, C: 3 }, calibration_label: 'DDS \u00b7 1 Dec', calibration_id: 'c1' },
    ],
    ['parameters: set only', { type: 'parameters', edits: { B: { mode: 'set', value: '0.5' } } }, false, { parameter_values: { B: 0.5 } }],
    [
      'water use, all year and by month',
      {
        type: 'water_use',
        withdrawals: [{ subbasin: ' 3 ', byMonth: false, value: 1.5, monthly: Array(12).fill(0) }],
        minimumFlows: [{ subbasin: '3', byMonth: true, value: 0, monthly: [...Array(11).fill(0.5), 1] }],
      },
      false,
      { withdrawals: [{ subbasin: '3', value: 1.5 }], minimum_flows: [{ subbasin: '3', monthly: [...Array(11).fill(0.5), 1] }] },
    ],
    ['inputs with a period', { type: 'inputs', periodOn: true, periodStart: '2001-01-01', periodEnd: '2001-12-31' }, false, { period_start: '2001-01-01', period_end: '2001-12-31' }],
    ['inputs with files only', { type: 'inputs' }, false, {}],
    [
      'ensemble, members not a number',
      { type: 'parameter_sensitivity', members: 'x', varied: { A: [0.5, 1.5], B: ['0.8', 1.2] } },
      false,
      { parameters: ['A', 'B'], ranges: { A: [0.5, 1.5], B: [0.8, 1.2] }, sampling_method: 'latin_hypercube', num_samples: 8 },
    ],
  ])('%s', (_, changes, normalsShown, expected) => {
    const built = buildParameters(form(changes), normalsShown);
    expect(built).toEqual(expected);
    expect(Object.keys(built)).toEqual(Object.keys(expected));
  });

  it('yearly to monthly fills the twelve months with the yearly values', () => {
    const next = switchClimateMode(form({ temperatureDelta: 2, precipitationFactor: 0.9 }), 'monthly');
    expect(next.monthlyTemperature).toEqual(Array(12).fill(2));
    expect(next.monthlyPrecipitation).toEqual(Array(12).fill(0.9));
  });
});

describe('a stored scenario read back into the form', () => {
  const stored = (scenario_type: string, parameters: Scenario['parameters']): Scenario => ({ id: 'i', name: 'N', description: null, scenario_type, parameters });
  it.each<[string, Scenario, Partial<BuilderForm>]>([
    ['parameter changes without a mode are "Set to" values', stored('parameters', { parameter_changes: { A: 2 } }), { edits: { A: { mode: 'set', value: 2 } } }],
    ['parameter changes in the multiplier mode', stored('parameters', { parameter_changes: { A: 1.1 }, parameter_mode: 'Multiplier' }), { edits: { A: { mode: 'multiply', value: 1.1 } } }],
    ['"ABSOLUTE" read in lower case', stored('parameters', { parameter_changes: { A: 2 }, parameter_mode: 'ABSOLUTE' }), { edits: { A: { mode: 'set', value: 2 } } }],
    [
      'values with a calibration label are the calibrated set',
      stored('parameters', { parameter_values: { B: 1 }, calibration_label: 'L', calibration_id: 'c' }),
      { edits: {}, calibrated: { label: 'L', id: 'c', values: { B: 1 } } },
    ],
    ['values without a label are "Set to" values', stored('parameters', { parameter_values: { B: 1 } }), { edits: { B: { mode: 'set', value: 1 } }, calibrated: null }],
    [
      'numbers that are missing or not numbers take the start values',
      stored('climate_change', { temperature_delta: 'warm', precipitation_factor: '1.2', shift_temperature_normals: 'no' }),
      { temperatureDelta: 0, precipitationFactor: 1.2, petFactor: 1, shiftNormals: true, climateMode: 'yearly', startYear: 2030 },
    ],
    ['normals off only when false', stored('climate_change', { shift_temperature_normals: false }), { shiftNormals: false }],
    [
      'a monthly array selects the monthly mode; the missing one takes the yearly value',
      stored('climate_change', { temperature_delta: 1, precipitation_factor: 1.1, monthly_temperature_delta: Array(12).fill(2) }),
      { climateMode: 'monthly', monthlyTemperature: Array(12).fill(2), monthlyPrecipitation: Array(12).fill(1.1) },
    ],
    ['an array of eleven is not monthly', stored('climate_change', { monthly_temperature_delta: Array(11).fill(2) }), { climateMode: 'yearly' }],
    [
      'land use from its normal form',
      stored('land_use', { land_use_percent_changes: { urbanization: 30, deforestation: 20, agriculture: 10 } }),
      { urbanization: 30, deforestation: 20, agriculture: 10 },
    ],
    [
      'flows whose twelve months agree are all-year flows',
      stored('water_use', { withdrawals: [{ subbasin: 3, monthly: Array(12).fill(0.5) }], minimum_flows: [{ subbasin: '4', monthly: [...Array(11).fill(1), 2] }] }),
      {
        withdrawals: [{ subbasin: '3', byMonth: false, value: 0.5, monthly: Array(12).fill(0.5) }],
        minimumFlows: [{ subbasin: '4', byMonth: true, value: 1, monthly: [...Array(11).fill(1), 2] }],
      },
    ],
    [
      'a period turns the period on; stored files become stored rows',
      stored('inputs', {
        period_start: '2001-01-01',
        period_end: '2001-06-30',
        replace_files: [{ target: 'data/a.rvt', file: 'data/a.rvt', original_name: 'mine.rvt', size: 12, warnings: ['Short'] }],
      }),
      { periodOn: true, periodStart: '2001-01-01', periodEnd: '2001-06-30', replacements: [{ key: 0, target: 'data/a.rvt', file: null, stored: { originalName: 'mine.rvt', size: 12, warnings: ['Short'] } }] },
    ],
    ['a type the builder does not edit opens as climate change', stored('custom', {}), { type: 'climate_change' }],
  ])('%s', (_, scenario, expected) => {
    expect(formFromScenario(scenario)).toMatchObject(expected);
  });

  it('a form read back builds the same parameters', () => {
    const parameters = { temperature_delta: 2.5, precipitation_factor: 0.95, pet_factor: 1.1, shift_temperature_normals: false, start_year: 2040, end_year: 2060 };
    expect(buildParameters(formFromScenario(stored('climate_change', parameters)), true)).toEqual(parameters);
  });
});

describe('what the parameters and calibrations offer', () => {
  it('calibrations with best values, labelled by algorithm, day, objective and best value', () => {
    const created = new Date(2026, 11, 17, 10).toISOString();
    const choices = calibrationChoices([
      { calibration_id: 'a', algorithm: 'dds', created_at: created, objective_function: 'NSE', best_objective: 0.812345, best_parameters: { K: 0.5 }, parameters_applied: true },
      { id: 'b', algorithm: 'sce', created_at: created, objective_function: 'KGE', best_objective: null, best_parameters: {} },
      { id: 'c', algorithm: 'pso', created_at: created, objective_function: 'KGE', best_parameters: { K: 1 } },
    ]);
    expect(choices).toEqual([
      { id: 'a', label: 'DDS \u00b7 17 Dec \u00b7 NSE 0.8123 (applied)', values: { K: 0.5 } },
      { id: 'c', label: 'PSO \u00b7 17 Dec \u00b7 KGE', values: { K: 1 } },
    ]);
  });

  it.each<[string, Parameters<typeof ensembleRange>[0], [number, number]]>([
    ['from the suggested bounds', { name: 'K', current: 2, suggestedMin: 1, suggestedMax: 4 }, [0.5, 2]],
    ['clamped to 0.1 and 5', { name: 'K', current: 1, suggestedMin: 0.01, suggestedMax: 10 }, [0.1, 5]],
    ['a zero current value', { name: 'K', current: 0, suggestedMin: 0, suggestedMax: 1 }, [0.8, 1.2]],
    ['a negative current value', { name: 'K', current: -2, suggestedMin: -4, suggestedMax: -1 }, [0.8, 1.2]],
    ['no bounds', { name: 'K', current: 2, suggestedMin: null, suggestedMax: 3 }, [0.8, 1.2]],
  ])('ensemble range %s', (_, parameter, range) => {
    expect(ensembleRange(parameter)).toEqual(range);
  });

  it('chosen parameters first, then the rest, filtered without regard to case', () => {
    expect(offeredOrder(['A_K', 'B_K', 'C_X'], ['C_X', 'B_K'], '')).toEqual(['C_X', 'B_K', 'A_K']);
    expect(offeredOrder(['A_K', 'B_K', 'C_X'], ['C_X'], '_k')).toEqual(['A_K', 'B_K']);
  });
});

describe('landUseTrends', () => {
  it('names the trends the sliders set, in the order they are carried out', () => {
    expect(landUseTrends({ urbanization: 0, deforestation: 0, agriculture: 0 })).toEqual([]);
    expect(landUseTrends({ urbanization: -10, deforestation: 20, agriculture: 5 })).toEqual(['deforestation', 'agriculture', 'de-urbanization']);
    expect(landUseTrends({ urbanization: 0, deforestation: -40, agriculture: -10 })).toEqual(['reforestation', 'agriculture reduction']);
  });
});

describe('a calibrated value the form also multiplies', () => {
  it('is set first, then scaled: the builder names the product it saves', () => {
    const form = {
      calibrated: { label: 'DDS', values: { MELT_FACTOR: 3, K: 2 } },
      edits: { MELT_FACTOR: { mode: 'multiply' as const, value: 1.1 }, K: { mode: 'set' as const, value: 4 }, OTHER: { mode: 'multiply' as const, value: 2 } },
    };
    const scaled = scaledCalibratedValues(form);
    expect(scaled.map((s) => [s.name, s.value, s.factor])).toEqual([['MELT_FACTOR', 3, 1.1]]);
    expect(scaled[0]!.result).toBeCloseTo(3.3, 12);
    expect(scaledCalibratedValues({ calibrated: null, edits: form.edits })).toEqual([]);
  });
});
