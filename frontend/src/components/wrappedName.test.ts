import { describe, expect, it } from 'vitest';

import { namePieces, shownName } from './WrappedName';

describe('where a wrapped file name may break', () => {
  it.each([
    ['IrondequoitGauge.rvt', ['Irondequoit', 'Gauge', '.rvt']],
    ['raven-hbv-salmon.rvi', ['raven-', 'hbv-', 'salmon', '.rvi']],
    ['en_climate_daily.csv', ['en_', 'climate_', 'daily', '.csv']],
    ['data_obs/Salmon-River.rvt', ['data_', 'obs/', 'Salmon-', 'River', '.rvt']],
    ['Débit_Rivière_à_Drummondville.rvt', ['Débit_', 'Rivière_', 'à_', 'Drummondville', '.rvt']],
    ['NITH.rvt', ['NITH', '.rvt']],
    ['.hidden', ['.hidden']],
    ['README', ['README']],
  ])('%s in %j', (name, pieces) => {
    expect(namePieces(name)).toEqual(pieces);
    expect(namePieces(name).join('')).toBe(name);
  });
});

describe('a name as drawn', () => {
  it.each([
    ['an override that would show "gaugetvr.txt"', 'gauge\u202Etxt.rvt', 'gaugetxt.rvt'],
    ['embeddings and isolates', '\u202Ba\u202C_\u2067b\u2069.rvt', 'a_b.rvt'],
    ['a right-to-left mark is kept', '\u200F\u05E0\u05D4\u05E8.rvt', '\u200F\u05E0\u05D4\u05E8.rvt'],
    ['a plain name', 'raven-hbv-salmon.rvi', 'raven-hbv-salmon.rvi'],
  ])('%s', (_, name, shown) => expect(shownName(name)).toBe(shown));
});
