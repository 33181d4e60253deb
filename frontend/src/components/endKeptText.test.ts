import { describe, expect, it } from 'vitest';

import { keptEnd, namePieces } from './EndKeptText';

describe('the end of a name kept whole', () => {
  it.each([
    ['short.rvt', 'short.rvt'],
    ['en_climate_daily_BC_1096450_2021_P1D_precip.csv', '_P1D_precip.csv'],
    ['en_climate_daily_BC_1096450_2021_P1D_temp_max.csv', '_temp_max.csv'],
    ['abcdefghijklmnopqrstuvwxyz0123456789', 'uvwxyz0123456789'],
  ])('%s keeps %s', (name, end) => expect(keptEnd(name)).toBe(end));

  it('tells similar names apart by what is kept', () => {
    const names = ['temp_min', 'temp_max', 'temp_ave', 'precip'].map((v) => `en_climate_daily_BC_1096450_2021_P1D_${v}.csv`);
    expect(new Set(names.map((n) => keptEnd(n))).size).toBe(4);
  });
});

describe('where a wrapped file name may break', () => {
  it.each([
    ['IrondequoitGauge.rvt', ['Irondequoit', 'Gauge', '.rvt']],
    ['raven-hbv-salmon.rvi', ['raven-', 'hbv-', 'salmon', '.rvi']],
    ['en_climate_daily.csv', ['en_', 'climate_', 'daily', '.csv']],
    ['NITH.rvt', ['NITH', '.rvt']],
    ['.hidden', ['.hidden']],
    ['README', ['README']],
  ])('%s in %j', (name, pieces) => {
    expect(namePieces(name)).toEqual(pieces);
    expect(namePieces(name).join('')).toBe(name);
  });
});
