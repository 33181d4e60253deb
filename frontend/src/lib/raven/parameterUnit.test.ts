import { describe, expect, it } from 'vitest';

import { parameterUnit } from './vocabulary';

describe('the unit a parameter is written in', () => {
  it.each([
    ['MELT_FACTOR', 'mm/d/K'],
    ['melt_factor::FOREST', 'mm/d/K'],
    ['BASEFLOW_COEFF', '1/d'],
    ['RAINSNOW_TEMP', '°C'],
    ['RAIN_CORR', 'fraction'],
    ['POROSITY', undefined],
    ['NOT_A_PARAMETER', undefined],
  ])('%s', (key, unit) => {
    expect(parameterUnit(key)).toBe(unit);
  });
});
