import { describe, expect, it } from 'vitest';

import { fullCount, thinnedNote, thinnedPointsNote } from './thinning';

const values = (n: number) => new Array<number>(n).fill(1);

describe('thinned series', () => {
  it('counts only a series the answer marks as thinned from more points', () => {
    const cases: [Parameters<typeof fullCount>[0], number | undefined][] = [
      [{ values: values(3) }, undefined],
      [{ values: values(3), thinned: true, full_count: 10 }, 10],
      [{ values: values(3), thinned: 'true', full_count: 10 }, undefined],
      [{ values: values(3), thinned: true, full_count: '10' }, undefined],
      [{ values: values(3), thinned: true, full_count: Number.NaN }, undefined],
      [{ values: values(3), thinned: true, full_count: 3 }, undefined],
      [{ values: values(3), thinned: false, full_count: 10 }, undefined],
    ];
    for (const [series, expected] of cases) expect(fullCount(series)).toBe(expected);
  });

  it('says how many points it shows of how many', () => {
    expect(thinnedPointsNote(39924, 3155000)).toBe(
      `Showing ${(39924).toLocaleString()} of the ${(3155000).toLocaleString()} points, each stretch’s highest and lowest kept.`,
    );
    expect(thinnedPointsNote(5, undefined)).toBeUndefined();
    expect(thinnedPointsNote(5, 5)).toBeUndefined();
  });

  it('notes the first thinned series shown, and nothing when all came whole', () => {
    const whole = { values: values(4) };
    expect(thinnedNote([])).toBeUndefined();
    expect(thinnedNote([whole, whole])).toBeUndefined();
    expect(thinnedNote([whole, { values: values(2), thinned: true, full_count: 9 }])).toBe(thinnedPointsNote(2, 9));
  });
});
