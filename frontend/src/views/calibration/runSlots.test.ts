import { describe, expect, it } from 'vitest';

import { DEFAULT_SENSITIVITY_FORM, sensitivityRequest } from '../sensitivity/sensitivity';
import { algorithmSettings, DEFAULT_FORM, validationError } from './calibration';
import { oneAtATimeHint, runsAtOnce, seedError, trialsAtOnce } from './runSlots';

describe('the seed field', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['0', null],
    ['4294967295', null],
    ['4294967296', 'Seed must be a whole number from 0 to 4294967295, or empty to draw one.'],
    ['-1', 'Seed must be a whole number from 0 to 4294967295, or empty to draw one.'],
    ['1.5', 'Seed must be a whole number from 0 to 4294967295, or empty to draw one.'],
    ['1e3', 'Seed must be a whole number from 0 to 4294967295, or empty to draw one.'],
  ])('%j gives %j', (text, error) => {
    expect(seedError(text)).toBe(error);
  });

  it('goes with a built-in search and not with Ostrich, which draws its own', () => {
    expect(algorithmSettings({ ...DEFAULT_FORM, seed: '42' })).toEqual({ r: 0.2, seed: 42 });
    expect(algorithmSettings({ ...DEFAULT_FORM, seed: '' })).toEqual({ r: 0.2 });
    expect(algorithmSettings({ ...DEFAULT_FORM, algorithm: 'OSTRICH-DDS', seed: '42' })).toEqual({ r: 0.2 });
    expect(validationError({ ...DEFAULT_FORM, seed: 'x' }, [], false)).toMatch(/^Seed must be/);
    expect(validationError({ ...DEFAULT_FORM, algorithm: 'OSTRICH-DDS', seed: 'x' }, [], true)).toBeNull();
  });

  it('goes with the methods that draw samples', () => {
    const request = (method: 'morris' | 'sobol' | 'nominal_range') =>
      sensitivityRequest({ projectId: 'p', form: { ...DEFAULT_SENSITIVITY_FORM, method, seed: '7' }, parsed: [], pair: undefined });
    expect(request('morris').method_settings.seed).toBe(7);
    expect(request('sobol').method_settings.seed).toBe(7);
    expect(request('nominal_range').method_settings.seed).toBeUndefined();
  });
});

describe('what the launchers say of runs at once', () => {
  it('hints at the setting only where the limit is 1 on a machine with more cores', () => {
    expect(oneAtATimeHint({ max_parallel_runs: 1, cores: 15 })).toBe('This machine has 15 cores; runs go one at a time. Change in Settings \u2192 Simulation.');
    expect(oneAtATimeHint({ max_parallel_runs: 4, cores: 15 })).toBeNull();
    expect(oneAtATimeHint({ max_parallel_runs: 1, cores: 1 })).toBeNull();
    expect(oneAtATimeHint(undefined)).toBeNull();
  });

  it('counts runs at once from two', () => {
    expect(runsAtOnce(4)).toBe('4 runs at once');
    expect(runsAtOnce(1)).toBeNull();
    expect(runsAtOnce(undefined)).toBeNull();
  });

  it.each([
    ['the start point running alone', 4, 0, 60, null],
    ['a round of four', 4, 1, 60, '4 runs at once'],
    ['the last round, three trials left', 4, 57, 60, '3 runs at once'],
    ['the last trial', 4, 59, 60, null],
    ['one slot', 1, 10, 60, null],
    ['an older session that names none', null, 10, 60, null],
  ])('says of a search %s how many trials go at once', (_, parallel, finished, budget, said) => {
    expect(trialsAtOnce(parallel, finished, budget)).toBe(said);
  });
});
