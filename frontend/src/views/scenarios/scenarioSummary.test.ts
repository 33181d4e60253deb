import { describe, expect, it } from 'vitest';

import { combinedName, formatFactor, formatNumber, formatTemperature, groupLine, groupOf, kindOf, listEntries, memberTitle, type Scenario, statusOf, summaryHeadline, summaryLines } from './scenarioSummary';

const scenario = (id: string, changes: Partial<Scenario> = {}): Scenario => ({ id, name: id, scenario_type: 'climate_change', parameters: {}, ...changes });

describe('number formats', () => {
  it.each<[string, (v: number) => string, number, string]>([
    ['4 significant digits', formatNumber, 0.0123456, '0.01235'],
    ['4 significant digits of a large number', formatNumber, 12345.6, '12350'],
    ['no trailing zeros', formatNumber, 1.5, '1.5'],
    ['no temperature change', formatTemperature, 0, '0 \u00b0C'],
    ['a warming', formatTemperature, 1.5, '+1.5 \u00b0C'],
    ['a cooling, at most 2 decimals', formatTemperature, -0.256, '\u22120.26 \u00b0C'],
    ['a change that rounds to nothing', formatTemperature, 0.001, '0 \u00b0C'],
    ['a factor without change', formatFactor, 1, '0%'],
    ['a wetter factor', formatFactor, 1.05, '+5%'],
    ['a drier factor, at most 1 decimal', formatFactor, 0.8765, '\u221212.4%'],
    ['a product of factors, its half rounded up', formatFactor, 1.05 * 1.05, '+10.3%'],
    ['a sum of changes, its half rounded up', formatTemperature, 0.1 + 0.005, '+0.11 \u00b0C'],
  ])('%s', (_, format, value, text) => {
    expect(format(value)).toBe(text);
  });
});

describe('summary lines', () => {
  it.each<[string, string, unknown, string[]]>([
    ['a yearly climate change', 'climate_change', { temperature_delta: 1.5, precipitation_factor: 1.05, pet_factor: 1 }, ['Temperature +1.5 \u00b0C, precipitation +5%']],
    ['precipitation alone, first letter upper case', 'climate_change', { temperature_delta: 0, precipitation_factor: '0.85' }, ['Precipitation \u221215%']],
    [
      'by month, with evaporation and normals left',
      'climate_change',
      {
        temperature_delta: 2,
        monthly_temperature_delta: [2.5, 2.5, 2, 1.5, 1.5, 2, 2.5, 2.5, 2, 1.5, 2, 2.5],
        monthly_precipitation_factor: Array(12).fill(1),
        pet_factor: 1.1,
        shift_temperature_normals: false,
      },
      ['By month: temperature +1.5 \u00b0C to +2.5 \u00b0C', 'Evaporation (PET) +10%', 'Monthly temperature normals left unchanged'],
    ],
    ['a period and replaced files', 'inputs', { period_start: '2001-01-01', period_end: '2002-12-31', replace_files: [{ target: 'data/obs/q.rvt' }, { target: 'model.rvc' }] }, ['Period 2001-01-01 to 2002-12-31', 'Replaces q.rvt, model.rvc']],
    ['land use from the normal form; forest is the negative of deforestation', 'land_use', { land_use_percent_changes: { urbanization: 30, deforestation: 20, agriculture: 0 } }, ['Land use: urban +30%, forest \u221220%']],
    ['land use from the three percent keys', 'land_use', { urbanization_percent: 0, deforestation_percent: -40, agriculture_change_percent: -10 }, ['Land use: forest +40%, agriculture \u221210%']],
    ['land-use class changes', 'land_use', { land_use_changes: { FOREST: 'URBAN' } }, ['Land use: FOREST \u2192 URBAN']],
    ['parameter changes without a mode are set values', 'parameters', { parameter_changes: { K: 0.123456 } }, ['K = 0.1235']],
    ['multiplied parameter changes', 'parameters', { parameter_changes: { K: 1.1, M: 0.9 }, parameter_mode: 'multiplier' }, ['K \u00d7 1.1, M \u00d7 0.9']],
    ['a few parameter values', 'parameters', { parameter_values: { A: 1, B: 2 } }, ['A = 1, B = 2']],
    ['many parameter values with their calibration', 'parameters', { parameter_values: { A: 1, B: 2, C: 3, D: 4, E: 5, F: 6, G: 7 }, calibration_label: 'DDS \u00b7 1 Dec' }, ['7 parameter values set (DDS \u00b7 1 Dec)']],
    [
      'water use',
      'water_use',
      { withdrawals: [{ subbasin: '3', value: 1.5 }], minimum_flows: [{ subbasin: 4, monthly: [...Array(11).fill(0.5), 2] }] },
      ['Withdraw 1.5 m\u00b3/s at subbasin 3', 'Keep at least 0.5 to 2 m\u00b3/s at subbasin 4'],
    ],
    ['an ensemble request shows no start multipliers', 'parameter_sensitivity', { parameter_changes: { K: 1 }, parameter_mode: 'multiplier', ranges: { K: [0.8, 1.2] } }, []],
    ['an ensemble member', 'parameter_sensitivity', { parameter_changes: { K: 1.05 }, parameter_mode: 'multiplier', member_index: 2, member_count: 8 }, ['K \u00d7 1.05', 'Ensemble member 2 of 8']],
    ['a combination', 'custom', { temperature_delta: 1, combined_from: ['A', 'B'] }, ['Temperature +1 \u00b0C', 'Combines A, B']],
    ['nothing to say', 'climate_change', { temperature_delta: 0, precipitation_factor: 1, pet_factor: 1 }, []],
  ])('%s', (_, type, parameters, lines) => {
    expect(summaryLines(type, parameters)).toEqual(lines);
  });

  it('writes the period in the user\u2019s date format', () => {
    const formats = { date: 'DD/MM/YYYY', time: '24h' } as const;
    expect(summaryLines('inputs', { period_start: '2001-01-01', period_end: '2002-12-31' }, formats)).toEqual(['Period 01/01/2001 to 31/12/2002']);
  });

  it('gives a combined scenario\u2019s row every part, not its first', () => {
    const lines = summaryLines('custom', { temperature_delta: 2, parameter_changes: { MELT_FACTOR: 3.5 }, combined_from: ['Warm', 'Melt'] });
    expect(summaryHeadline(lines)).toBe('Temperature +2 \u00b0C \u00b7 MELT_FACTOR = 3.5 \u00b7 Combines Warm, Melt');
    expect(summaryHeadline([])).toBe('No changes');
  });
});

describe('kinds, groups and statuses', () => {
  it.each<[string, Partial<Scenario>, string]>([
    ['a stress member', { parameters: { stress_group: 'g' } }, 'stress'],
    ['an ensemble member', { scenario_type: 'parameter_sensitivity' }, 'ensemble'],
    ['custom without combined_from', { scenario_type: 'custom' }, 'combined'],
    ['a climate scenario with combined_from', { parameters: { combined_from: ['a'] } }, 'combined'],
    ['water use', { scenario_type: 'water_use' }, 'water_use'],
    ['an unknown type', { scenario_type: 'other' }, 'climate'],
  ])('%s is %s', (_, changes, kind) => {
    expect(kindOf(scenario('s', changes))).toBe(kind);
  });

  it.each<[Partial<Scenario>, string]>([
    [{ last_run_status: 'complete', status: 'applied' }, 'Complete'],
    [{ status: 'applied' }, 'Applied'],
    [{ status: 'running' }, 'Running'],
    [{ last_run_status: 'failed' }, 'Failed'],
    [{ status: 'cancelled' }, 'Draft'],
    [{}, 'Draft'],
  ])('status of %o is %s', (changes, shown) => {
    expect(statusOf(scenario('s', changes))).toBe(shown);
  });

  it('gathers group members at the place of the first; a stress group of one is still a group', () => {
    const stress = (id: string, status: string) => scenario(id, { name: `Heat · ${id}`, status, parameters: { stress_group: 'g1', stress_name: 'Heat' } });
    const member = (id: string) => scenario(id, { name: `Ens · ${id}`, scenario_type: 'parameter_sensitivity', ensemble_group: 'e1' });
    const lone = scenario('lone', { parameters: { stress_group: 'g2' } });
    const entries = listEntries([scenario('a'), stress('t1', 'complete'), member('m01/02'), scenario('b'), stress('t2', 'failed'), member('m02/02'), lone]);
    expect(entries.map((e) => (e.kind === 'scenario' ? e.scenario.id : `${e.group.name}:${e.members.map((m) => m.id).join(',')}`))).toEqual([
      'a',
      'Heat:t1,t2',
      'Ens:m01/02,m02/02',
      'b',
      'lone:lone',
    ]);
    const heat = entries[1];
    expect(heat?.kind === 'group' && groupLine(heat.group, heat.members)).toBe('Stress test \u00b7 2 runs \u00b7 1 complete, 1 failed');
    const ensemble = entries[2];
    expect(ensemble?.kind === 'group' && groupLine(ensemble.group, ensemble.members)).toBe('Parameter ensemble \u00b7 2 members \u00b7 0 complete');
  });

  it('an ensemble group needs the ensemble type; member titles drop the group name', () => {
    expect(groupOf(scenario('s', { ensemble_group: 'e' }))).toBeNull();
    expect(groupOf(scenario('s', { scenario_type: 'parameter_sensitivity', parameters: { ensemble_group: 'e' } }))).toEqual({ kind: 'ensemble', id: 'e', name: 's' });
    expect(memberTitle('Heat \u00b7 +1 \u00b0C \u00b7 x')).toBe('+1 \u00b0C \u00b7 x');
    expect(memberTitle('Plain')).toBe('Plain');
  });
});

describe('the name a combination starts with', () => {
  it.each([
    [['A', 'B'], 'Combined: A + B'],
    [['x'.repeat(40), 'y'.repeat(40)], `Combined: ${'x'.repeat(40)} + ${'y'.repeat(27)}`],
  ])('%j', (names, expected) => {
    expect(combinedName(names.map((name) => ({ name })))).toBe(expected);
  });
});
