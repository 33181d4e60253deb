import { describe, expect, it } from 'vitest';

import { landUseProblems, presetsFor } from './landUseApplies';

// The builder's preview of two models: one class (LU_ALL) and six classes with no open one.
const oneClass = {
  urbanization: null,
  deforestation: null,
  agriculture: null,
  'de-urbanization': [],
  reforestation: null,
  'agriculture reduction': [],
};
const sixClasses = {
  urbanization: [{ from: 'AGRI1', to: 'URBAN', hrus: 3 }],
  deforestation: null,
  agriculture: [{ from: 'FOREST1', to: 'AGRI1', hrus: 2 }],
  'de-urbanization': [{ from: 'URBAN', to: 'FOREST1', hrus: 1 }],
  reforestation: [{ from: 'AGRI1', to: 'FOREST1', hrus: 3 }],
  'agriculture reduction': null,
};

describe('land-use presets a model allows', () => {
  it.each([
    ['one class', oneClass, ['No change'], ['Urban development', 'Agricultural expansion', 'Reforestation']],
    ['six classes', sixClasses, ['Agricultural expansion', 'No change'], ['Urban development', 'Reforestation']],
    ['not yet read', undefined, ['Urban development', 'Agricultural expansion', 'Reforestation', 'No change'], []],
  ])('%s', (_, changes, offered, withheld) => {
    const got = presetsFor(changes);
    expect(got.offered.map((p) => p.label)).toEqual(offered);
    expect(got.withheld.map((p) => p.label)).toEqual(withheld);
  });

  it('names the part that stops a preset', () => {
    expect(presetsFor(sixClasses).withheld[0]).toEqual({
      label: 'Urban development',
      reasons: ['deforestation: the model has no grass or open land-use class to move HRUs to'],
    });
  });

  it('keeps a form from saving a part that cannot apply', () => {
    expect(landUseProblems({ urbanization: 30, deforestation: 20, agriculture: 0 }, sixClasses)).toEqual([
      'Deforestation can\u2019t apply: the model has no grass or open land-use class to move HRUs to. Set Forest cover to 0%.',
    ]);
    expect(landUseProblems({ urbanization: -10, deforestation: 0, agriculture: 0 }, oneClass)).toEqual([
      'De-urbanization can\u2019t apply: no HRU of this model has a class it moves. Set Urban area to 0%.',
    ]);
    expect(landUseProblems({ urbanization: 30, deforestation: 0, agriculture: 10 }, sixClasses)).toEqual([]);
  });
});
