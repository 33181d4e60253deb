import { describe, expect, it } from 'vitest';
import { alignPair } from './alignment';

describe('alignPair', () => {
  it('keeps the positions where both hold a finite number, dated by the simulated series', () => {
    const observed = { timestamps: ['x', 'y', 'z', 'w'], values: [1, null, 3, 4, 5] };
    const simulated = { timestamps: ['a', 'b', 'c', 'd'], values: [10, 20, Number.NaN, 40, 50] };
    expect(alignPair(observed, simulated)).toEqual({ timestamps: ['a', 'd'], observed: [1, 4], simulated: [10, 40] });
  });

  it('gives nothing for series without values', () => {
    expect(alignPair({}, { timestamps: ['a'], values: [1] })).toEqual({ timestamps: [], observed: [], simulated: [] });
  });
});
