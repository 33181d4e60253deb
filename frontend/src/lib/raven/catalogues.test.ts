import { describe, expect, it } from 'vitest';

import { algorithmsOf, defaultFromOf, defaultToOf, firstAlgorithmOf, fromOptionsOf, parameterColumn, parametersOf, processTypes, STORAGES, toOptionsOf } from '.';

describe('the process catalogue', () => {
  it('lists the thirteen process types in order', () => {
    expect(processTypes()).toEqual([
      'Precipitation', 'SnowBalance', 'Infiltration', 'Percolation', 'Baseflow', 'Overflow', 'Evaporation',
      'SoilEvaporation', 'Interflow', 'CanopyEvaporation', 'CanopyDrip', 'Sublimation', 'SnowRefreeze',
    ]);
  });

  it('answers a type outside the catalogue with the fallbacks', () => {
    expect(algorithmsOf('Convolve')).toEqual([]);
    expect(firstAlgorithmOf('Convolve')).toBe('');
    expect(fromOptionsOf('Convolve')).toEqual([...STORAGES]);
    expect(toOptionsOf('Convolve')).toHaveLength(19);
    expect([defaultFromOf('Convolve'), defaultToOf('Convolve')]).toEqual(['PONDED_WATER', 'SURFACE_WATER']);
  });

  it('gives parameters only where an algorithm has them', () => {
    expect(parametersOf('Precipitation', 'PRECIP_RAVEN').map((p) => [p.name, p.required])).toEqual([
      ['rain_snow_temp', true],
      ['rain_snow_delta', false],
    ]);
    expect(parametersOf('Precipitation', 'RAINSNOW_DATA')).toEqual([]);
    expect(parametersOf('Infiltration', 'PRECIP_RAVEN')).toEqual([]);
    expect(algorithmsOf('Precipitation')[0]?.label).toBe('PRECIP_RAVEN (Standard)');
  });
});

describe('parameter columns', () => {
  it('looks names up in upper case, soil before land use', () => {
    expect(parameterColumn('porosity')).toEqual({ name: 'POROSITY', units: 'none', description: 'Effective porosity' });
    expect(parameterColumn('GAMMA_SHAPE')?.description).toBe('Gamma UH shape');
    expect(parameterColumn('NOPE')).toBeUndefined();
  });
});
