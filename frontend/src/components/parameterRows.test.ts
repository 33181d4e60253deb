import { describe, expect, it } from 'vitest';

import { classLabel, groupNote, keyLabel, type ParameterRow, pickableRows, rangeOutsideKind, readParameterRows, significant, toggleKey, valueKindOf } from './parameterRows';

const row = (changes: Partial<ParameterRow>): ParameterRow => ({
  name: 'K',
  valueKind: 'any',
  ravenMax: null,
  table: 'SoilParameterList',
  currentValue: null,
  suggestedMin: 0.1,
  suggestedMax: 10,
  groupMode: 'scale',
  classes: [1, 2, 3].map((v, i) => ({ className: `C${i}`, currentValue: v, suggestedMin: 0.1, suggestedMax: 10 })),
  unused: null,
  ignored: null,
  ...changes,
});

describe('picking parameters', () => {
  it.each([
    [[], 'K', ['K']],
    [['K'], 'K', []],
    [['K::A', 'K::B', 'X'], 'K', ['X', 'K']],
    [['K', 'X'], 'K::A', ['X', 'K::A']],
    [['K::A'], 'K::B', ['K::A', 'K::B']],
    [['KX::A'], 'K', ['KX::A', 'K']],
  ])('%o and %s give %o', (selected, key, expected) => {
    expect(toggleKey(selected, key)).toEqual(expected);
  });

  it('reads one row per name, sorted, the later row winning', () => {
    const rows = readParameterRows([
      { name: 'B', table: 'directive', current_value: 1 },
      { name: 'A', current_value: 'x', classes: [{ class_name: '[DEFAULT]', current_value: 2 }] },
      { name: 'B', table: 'directive', current_value: 3 },
      { table: 'no name' },
    ]);
    expect(rows.map((r) => [r.name, r.currentValue])).toEqual([
      ['A', null],
      ['B', 3],
    ]);
    expect(rows[0]!.classes[0]).toEqual({ className: '[DEFAULT]', currentValue: 2, suggestedMin: null, suggestedMax: null });
  });

  it('shows a parameter defined only on a line Raven ignores, and never offers it to a search', () => {
    const ignored = 'Raven does not know :globalparameter on line 45 of model.rvp: it reads commands only in their own letter case, so it ignores the line. Write :GlobalParameter.';
    const rows = readParameterRows([
      { name: 'RAINSNOW_TEMP', table: 'GlobalParameter', current_value: null, classes: [], ignored },
      { name: 'SNOW_SWI', table: 'GlobalParameter', current_value: 0.03, ignored: null },
    ]);
    expect(rows.map((r) => [r.name, r.ignored])).toEqual([
      ['RAINSNOW_TEMP', ignored],
      ['SNOW_SWI', null],
    ]);
    expect(pickableRows(rows).map((r) => r.name)).toEqual(['SNOW_SWI']);
  });
});

describe('labels and notes', () => {
  it.each([
    ['[DEFAULT]', 'Default'],
    ['[FOREST]', 'FOREST'],
    ['SAND', 'SAND'],
  ])('class %s shows as %s', (name, label) => expect(classLabel(name)).toBe(label));

  it('names a class entry after its parameter', () => {
    expect(keyLabel('K::[DEFAULT]')).toBe('K · Default');
    expect(keyLabel('K')).toBe('K');
  });

  it.each([
    [{}, 'Scales all 3 classes by one factor, keeping their ratios; the range limits every class.'],
    [{ suggestedMax: 3 }, 'Scales all 3 classes by one factor, keeping their ratios; the range limits every class. A class is already at the suggested Max, so values can only go down unless you raise Max.'],
    [{ suggestedMin: 1 }, 'Scales all 3 classes by one factor, keeping their ratios; the range limits every class. A class is already at the suggested Min, so values can only go up unless you lower Min.'],
    [{ groupMode: 'shift' as const }, 'Shifts all 3 classes by one offset, keeping their differences; the range limits every class.'],
    [{ groupMode: null }, 'All 3 classes share one value.'],
  ])('the group note of %o', (changes, note) => expect(groupNote(row(changes))).toBe(note));

  it('a zero class at the Min does not pin a scaled group, but does a shifted one', () => {
    const classes = [0, 2].map((v, i) => ({ className: `C${i}`, currentValue: v, suggestedMin: 0, suggestedMax: 10 }));
    expect(groupNote(row({ classes, suggestedMin: 0 }))).not.toMatch(/Min/);
    expect(groupNote(row({ classes, suggestedMin: 0, groupMode: 'shift' }))).toMatch(/suggested Min/);
  });

  it.each([
    [0.05984519, 6, '0.0598452'],
    [1234.5678, 4, '1235'],
    [null, 6, '—'],
    [Number.NaN, 4, '—'],
  ])('%d to %i significant digits is %s', (v, d, text) => expect(significant(v, d)).toBe(text));
});

describe('ranges against the parameter kind', () => {
  it.each([
    ['MELT_FACTOR', 'non_negative', -3, 8, "MELT_FACTOR can't be negative in Raven, so its minimum -3 is out of its range. Set the minimum to 0 or more."],
    ['TFRAIN::FOREST', 'fraction', 0.5, 1.32, 'TFRAIN is a fraction from 0 to 1, so its maximum 1.32 is above what Raven can use. Set the maximum to 1 or less.'],
    ['SAT_WILT', 'fraction', -0.1, 0.2, 'SAT_WILT is a fraction from 0 to 1, so its minimum -0.1 is below what Raven can use. Set the minimum to 0 or more.'],
    ['TFRAIN', 'fraction', 0, 1, null],
    ['RAINSNOW_TEMP', 'any', -3, 2, null],
  ] as const)('%s %s from %d to %d', (key, kind, min, max, sentence) => expect(rangeOutsideKind(key, kind, min, max)).toBe(sentence));

  it('takes the kind of a class from its parameter', () => {
    const rows = readParameterRows([{ name: 'TFRAIN', value_kind: 'fraction' }, { name: 'K', value_kind: 'something else' }]);
    expect(valueKindOf(rows, 'TFRAIN::FOREST')).toBe('fraction');
    expect(valueKindOf(rows, 'K')).toBe('any');
    expect(valueKindOf(rows, 'UNKNOWN')).toBe('any');
  });
});
