import { describe, expect, it } from 'vitest';

import { closedLauncher, INITIAL_LAUNCHER, openedLauncher } from './launcherState';
import { asksBatches, calibrationDetails, calibrationPercent, calibrationResultText } from '../workspace/activity';
import {
  algorithmSettings,
  automaticPopulation,
  automaticSwarm,
  axisDecimals,
  bestParametersSoFar,
  bestSoFar,
  blockedHint,
  clippingNote,
  convergenceRange,
  DEFAULT_FORM,
  EMPTY_STATUS,
  defaultPair,
  gaugeLabel,
  gaugeOf,
  evolutionKeys,
  type LauncherForm,
  mergeStatus,
  type ParameterEntry,
  readPairs,
  startRequest,
  validationError,
  withProgress,
} from './calibration';

const entry = (name: string, transform: ParameterEntry['transform'] = ''): ParameterEntry => ({ name, minValue: 1, maxValue: 2, defaultValue: 1.5, transform });
const form = (changes: Partial<LauncherForm>): LauncherForm => ({ ...DEFAULT_FORM, ...changes });

describe('launcher validation', () => {
  const cases: [string, Partial<LauncherForm>, ParameterEntry[], boolean, string | null][] = [
    ['2000 iterations pass', { iterations: '2000' }, [], true, null],
    ['2001 iterations fail', { iterations: '2001' }, [], true, 'Iterations must be a whole number from 2 to 2000.'],
    ['a fraction of iterations fails', { iterations: '10.5' }, [], true, 'Iterations must be a whole number from 2 to 2000.'],
    ['empty iterations fail', { iterations: '' }, [], true, 'Iterations must be a whole number from 2 to 2000.'],
    ['r 0.01 passes', { r: '0.01' }, [], true, null],
    ['r 0.009 fails', { r: '0.009' }, [], true, 'Perturbation (r) must be a number from 0.01 to 1.'],
    ['r is checked for Ostrich DDS', { algorithm: 'OSTRICH-DDS', r: '2' }, [], true, 'Perturbation (r) must be a number from 0.01 to 1.'],
    ['r is not checked for GA', { algorithm: 'GA', r: 'x' }, [], true, null],
    ['empty complexes pass for SCE', { algorithm: 'OSTRICH-SCE', complexes: '' }, [], true, null],
    ['21 complexes fail', { algorithm: 'OSTRICH-SCE', complexes: '21' }, [], true, 'Complexes must be a whole number from 1 to 20, or empty to let Ostrich choose.'],
    ['swarm 3 fails', { algorithm: 'OSTRICH-PSO', swarmSize: '3' }, [], true, 'Swarm size must be a whole number from 4 to 200, or empty for automatic.'],
    ['population 4.5 fails', { algorithm: 'GA', population: '4.5' }, [], true, 'Population must be a whole number from 4 to 200, or empty for automatic.'],
    ['crossover above 1 fails', { algorithm: 'GA', crossover: '1.1' }, [], true, 'Crossover must be a number from 0 to 1.'],
    ['mutation below 0 fails', { algorithm: 'GA', mutation: '-0.1' }, [], true, 'Mutation must be a number from 0 to 1.'],
    ['Ostrich missing', { algorithm: 'OSTRICH-PSO' }, [], false, 'Ostrich wasn\u2019t found. Install it and set its path in Settings \u2192 Ostrich.'],
    ['Logit blocks Ostrich DDS', { algorithm: 'OSTRICH-DDS' }, [entry('A', 'log'), entry('K', 'logit')], true, 'Ostrich supports only the log transform. Change the transform for K.'],
    ['Log is fine with Ostrich', { algorithm: 'OSTRICH-DDS' }, [entry('A', 'log')], true, null],
    ['Logit is fine built in', { algorithm: 'DDS' }, [entry('K', 'logit')], true, null],
    ['iterations come first', { iterations: '1', r: '5' }, [], true, 'Iterations must be a whole number from 2 to 2000.'],
    ['Ostrich comes before r', { algorithm: 'OSTRICH-DDS', r: '5' }, [], false, 'Ostrich wasn\u2019t found. Install it and set its path in Settings \u2192 Ostrich.'],
  ];
  it.each(cases)('%s', (_, changes, entries, ostrich, expected) => {
    expect(validationError(form(changes), entries, ostrich)).toBe(expected);
  });
});

describe('method settings and sizes', () => {
  it.each([
    [{ algorithm: 'DDS', r: '0.3' }, { r: 0.3 }],
    [{ algorithm: 'OSTRICH-SCE', complexes: '' }, {}],
    [{ algorithm: 'OSTRICH-SCE', complexes: '3' }, { complexes: 3 }],
    [{ algorithm: 'OSTRICH-PSO', swarmSize: '8' }, { swarm_size: 8 }],
    [{ algorithm: 'GA', population: '' }, { crossover_rate: 0.8, mutation_rate: 0.1 }],
    [{ algorithm: 'GA', population: '10' }, { population_size: 10, crossover_rate: 0.8, mutation_rate: 0.1 }],
  ])('%o sends %o', (changes, expected) => {
    expect(algorithmSettings(form(changes))).toEqual(expected);
  });

  it.each([
    [0, 6],
    [2, 8],
    [6, 16],
    [10, 16],
  ])('the automatic population of %i parameters is %i', (n, size) => expect(automaticPopulation(n)).toBe(size));

  it.each([
    [10, 4],
    [50, 10],
    [1000, 20],
  ])('the automatic swarm of %i runs is %i', (n, size) => expect(automaticSwarm(n)).toBe(size));
});

describe('pairs and the start request', () => {
  const answer = readPairs({
    pairs: [
      { pair_id: 'pair-0', label: 'a vs q', observation_type: 'discharge', subbasin_id: '1', observed_file: 'obs.rvt', simulated_column: 'q', available: false },
      { pair_id: 'pair-1', label: 'b vs q', observation_type: 'discharge', subbasin_id: '1', observed_file: null, simulated_column: null, simulated_label: 'q', available: true },
    ],
    default_pair_id: null,
  });

  it('takes the first available pair when no default is named', () => {
    expect(defaultPair(answer)?.pair_id).toBe('pair-1');
    expect(defaultPair({ ...answer, default_pair_id: 'pair-0' })?.pair_id).toBe('pair-0');
    expect(defaultPair({ pairs: [] })).toBeUndefined();
  });

  it('names the gauge a pair scores as the status names it', () => {
    const pair = { pair_id: 'pair-1', label: 'Sub43 (observed) [m3/s] vs Sub43 [m3/s]', simulated_label: 'Sub43 [m3/s]', subbasin_id: 43 };
    expect(gaugeOf(pair)).toBe('43');
    expect(gaugeLabel(pair)).toBe('Sub43 (subbasin 43)');
    expect(gaugeLabel({ ...pair, simulated_label: null })).toBe('Sub43 (subbasin 43)');
    expect(gaugeOf({ ...pair, subbasin_id: '' })).toBeUndefined();
    expect(gaugeLabel(undefined)).toBeUndefined();
  });

  it('tells a model without a completed run from one without observations', () => {
    expect(readPairs({ pairs: [], message: 'There is no completed run', needs_run: true }).needs_run).toBe(true);
    expect(readPairs({ pairs: [], message: 'No observed flow found.' }).needs_run).toBe(false);
  });

  it('builds the body in its order and leaves out what is not there', () => {
    const body = startRequest({ projectId: 'p', entries: [entry('A', 'log'), entry('B')], objective: 'NSE', form: form({ iterations: '20' }), pair: answer.pairs[1] });
    expect(Object.keys(body)).toEqual([
      'project_id',
      'parameters',
      'objective_function',
      'algorithm',
      'algorithm_settings',
      'max_iterations',
      'calibration_pair_id',
      'gauge',
      'observed_variable',
      'subbasin_id',
      'simulated_column',
    ]);
    expect(body.parameters).toEqual([
      { name: 'A', min_value: 1, max_value: 2, default_value: 1.5, transform: 'log' },
      { name: 'B', min_value: 1, max_value: 2, default_value: 1.5 },
    ]);
    expect(body).toMatchObject({ max_iterations: 20, observed_variable: 'discharge', simulated_column: 'q', algorithm_settings: { r: 0.2 } });
  });

  it.each([
    [0, false, null, 'Choose a calibration pair and at least one parameter to start.'],
    [2, false, null, 'Choose a calibration pair with observed data to start.'],
    [0, true, null, 'Pick at least one parameter to tune.'],
    [1, true, 'Mutation must be a number from 0 to 1.', 'Mutation must be a number from 0 to 1.'],
  ])('with %i parameters, usable pair %s and rule %s the hint is %s', (count, pairUsable, validation, hint) => {
    expect(blockedHint({ count, pairUsable, validation })).toBe(hint);
  });
});

describe('convergence', () => {
  it.each([
    ['RMSE', [5, 4, 6], [5, 4, 4]],
    ['NSE', [0.1, 0.5, 0.3], [0.1, 0.5, 0.5]],
    ['PBIAS', [-10, 5, -3], [-10, 5, -3]],
    ['VOLUME_ERROR', [3, -2, 2.5], [3, -2, -2]],
    ['mae', [2, 3, 1], [2, 2, 1]],
  ])('the best-so-far line of %s', (objective, values, best) => {
    expect(bestSoFar(objective, values)).toEqual(best);
  });

  it('spans the 10th to 90th percentile widened to the best line, and counts what it cuts', () => {
    const values = [0.1, 0.2, -50, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9];
    const range = convergenceRange(values, bestSoFar('NSE', values))!;
    // The best line stays near the top, so only the one wild run is cut.
    expect(range.clipped).toBe(1);
    expect(range.max).toBeGreaterThan(0.9);
    expect(range.min).toBeGreaterThan(-50);
  });

  it('pads a flat range by a tenth of the value, or 1', () => {
    expect(convergenceRange([2, 2], [2, 2])).toEqual({ min: 1.8, max: 2.2, clipped: 0 });
    expect(convergenceRange([0], [0])).toEqual({ min: -1, max: 1, clipped: 0 });
    expect(convergenceRange([], [])).toBeUndefined();
  });

  it.each([
    [0, null],
    [1, '1 run scored outside this range and is cut off, so the runs near the best stay readable.'],
    [3, '3 runs scored outside this range and are cut off, so the runs near the best stay readable.'],
  ])('the note for %i cut runs', (n, note) => expect(clippingNote(n)).toBe(note));

  it.each([
    [1500, 0],
    [10, 1],
    [1, 2],
    [0.5, 3],
    [-20, 1],
  ])('axis numbers of %d take %i decimals', (v, d) => expect(axisDecimals(v)).toBe(d));
});

describe('parameter evolution', () => {
  const evaluations = [
    { iteration: 1, objective: 0.2, parameters: { A: 1, 'K::SAND': 2, 'K::CLAY': 3, 'X::1': 9 } },
    { iteration: 2, objective: null, parameters: { A: 5, 'K::SAND': 2, 'K::CLAY': 3, 'X::1': 9 } },
    { iteration: 3, objective: 0.1, parameters: { A: 7, 'K::SAND': 2, 'K::CLAY': 3, 'X::1': 9 } },
  ];

  it('keeps the best evaluation at each run that scored', () => {
    expect(bestParametersSoFar('NSE', evaluations).map((e) => [e.iteration, e.parameters.A])).toEqual([
      [1, 1],
      [3, 1],
    ]);
  });

  it('draws the classes of a group as one line', () => {
    expect(evolutionKeys(evaluations, { K: { mode: 'scale' } })).toEqual([
      { key: 'A', label: 'A' },
      { key: 'K', label: 'K (all classes)' },
      { key: 'X::1', label: 'X::1' },
    ]);
  });
});

describe('status messages', () => {
  it('keeps descriptive keys that a message leaves out and clears counters it leaves out', () => {
    const first = mergeStatus(EMPTY_STATUS, { type: 'status', status: 'running', objective_function: 'NSE', baseline_objective: 0.2, max_iterations: 20, current_iteration: 3, best_parameters: {} });
    expect(first).toMatchObject({ status: 'running', objective_function: 'NSE', baseline_objective: 0.2, max_iterations: 20, current_iteration: 3, best_parameters: null });
    const next = mergeStatus(first, { type: 'status', status: 'completed', best_objective: 0.9, best_parameters: { A: 1 } });
    expect(next).toMatchObject({ status: 'completed', objective_function: 'NSE', baseline_objective: 0.2, max_iterations: 20, current_iteration: 0, best_objective: 0.9, best_parameters: { A: 1 } });
  });

  it('keeps the gauge the status names', () => {
    const named = mergeStatus(EMPTY_STATUS, { type: 'status', status: 'running', gauge: { subbasin_id: '43', label: 'Sub43 (subbasin 43)' } });
    expect(named.gauge).toBe('Sub43 (subbasin 43)');
    expect(mergeStatus(named, { type: 'status', status: 'completed' }).gauge).toBe('Sub43 (subbasin 43)');
    expect(mergeStatus(named, { type: 'status', status: 'completed', gauge: null }).gauge).toBeNull();
  });

  it('ignores what is not a status message', () => {
    expect(mergeStatus(EMPTY_STATUS, { type: 'log' })).toBe(EMPTY_STATUS);
    expect(mergeStatus(EMPTY_STATUS, 'x')).toBe(EMPTY_STATUS);
  });
});

describe('the side panel entries', () => {
  it('shows 37 of 200 runs as 18.5 %', () => {
    const s = { method: 'DDS', status: 'running', current_iteration: 37, max_iterations: 200, best_objective: 0.81234, objective_function: 'NSE' };
    expect(calibrationDetails(s)).toBe('DDS · 37/200 runs · best NSE 0.812');
    expect(calibrationDetails({ ...s, gauge: { subbasin_id: '43', label: 'Sub43 (subbasin 43)' } })).toBe('DDS · 37/200 runs · best NSE 0.812 at Sub43 (subbasin 43)');
    expect(calibrationPercent(s)).toBe(18.5);
  });

  it.each([
    [{ status: 'running' }, 'Running…'],
    [{ status: 'completed', best_objective: 0.876, objective_function: 'KGE', updated_at: '2026-01-01T00:00:00Z' }, 'Best KGE 0.88 · 2 hours ago'],
    [{ status: 'interrupted', updated_at: '2026-01-01T00:00:00Z' }, 'Interrupted · 2 hours ago'],
    // The gauge the objective scored, not the model's first.
    [{ status: 'completed', best_objective: 0.39, objective_function: 'NSE', gauge: { subbasin_id: '43', label: 'Sub43 (subbasin 43)' }, updated_at: '2026-01-01T00:00:00Z' }, 'Best NSE 0.39 at Sub43 (subbasin 43) · 2 hours ago'],
  ])('the results entry of %o reads %s', (s, text) => {
    expect(calibrationResultText(s, Date.parse('2026-01-01T02:00:00Z'))).toBe(text);
  });
});

describe('opening and closing the launcher', () => {
  it('builds the forms anew after a close, keeps them while switching kinds, and stays mounted when reopened in time', () => {
    const opened = openedLauncher(INITIAL_LAUNCHER, 'sensitivity');
    expect(opened).toEqual({ mounted: true, open: true, kind: 'sensitivity', generation: 1 });
    const switched = openedLauncher(opened, 'calibration');
    expect(switched.generation).toBe(1);
    const closed = { ...switched, open: false };
    const reopened = openedLauncher(closed);
    expect(reopened).toMatchObject({ kind: 'calibration', generation: 2, mounted: true });
    // The unmount timer of the earlier close finds it open again and leaves it.
    expect(closedLauncher(reopened)).toBe(reopened);
    expect(closedLauncher(closed).mounted).toBe(false);
  });
});

describe('scenario batches in the workspace panel', () => {
  it.each([
    ['/project/p1/ensemble', true],
    ['/project/p1/ensemble/compare', true],
    ['/project/p1/scenarios', true],
    ['/project/p1/results', false],
    ['/project/p1/run', false],
    ['/project/p1/ensembles', false],
  ])('%s asks for the batch list: %s', (path, asks) => expect(asksBatches(path)).toBe(asks));
});

describe('the side panel follows a live calibration', () => {
  it('takes the counter and best score of the live status into the session it lists', () => {
    const sessions = [{ calibration_id: 'a', current_iteration: 0, status: 'running' }, { calibration_id: 'b', current_iteration: 7 }];
    const next = withProgress(sessions, 'a', { current_iteration: 5, best_objective: 0.61, status: 'running' });
    expect(next?.[0]).toMatchObject({ calibration_id: 'a', current_iteration: 5, best_value: 0.61 });
    expect(next?.[1]).toBe(sessions[1]);
    expect(withProgress(undefined, 'a', { current_iteration: 1, best_objective: null, status: null })).toBeUndefined();
  });
});
