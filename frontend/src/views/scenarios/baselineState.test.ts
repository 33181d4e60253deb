import { describe, expect, it } from 'vitest';

import { baselineFromRunState, baselineState, baselineText, leftMixedText, olderJobsNote } from './baselineState';

const run = (completed_at: string | null, status = 'completed') => ({ status, completed_at });

describe('the baseline the scenarios are measured against', () => {
  const files = [
    { filename: 'm.rvi', modified_at: '2026-12-24T17:00:00Z' },
    { filename: 'm.rvp', modified_at: '2026-12-24T17:40:00Z' },
    { name: 'm.rvt', modified_at: '2026-12-24T17:39:00Z' },
  ];

  it('is stale with every file saved after the latest completed run, oldest first', () => {
    expect(baselineState(files, [run('2026-12-24T17:30:00Z'), run('2026-12-24T17:38:00Z'), run(null, 'failed')])).toEqual({
      kind: 'stale',
      runAt: '2026-12-24T17:38:00Z',
      changed: [{ file: 'm.rvt', modified: '2026-12-24T17:39:00Z' }, { file: 'm.rvp', modified: '2026-12-24T17:40:00Z' }],
    });
  });

  it('is current after a later run, and missing without one', () => {
    expect(baselineState(files, [run('2026-12-24T17:41:00Z')])).toBeNull();
    expect(baselineState(files, [run(null, 'failed')])).toEqual({ kind: 'missing' });
  });

  it('takes the server\u2019s answer over the files the model reads', () => {
    const changed_files = [
      { name: 'data_obs/flow.rvt', saved_at: '2026-12-24T17:39:00Z' },
      { name: 'model.rvl', saved_at: '2026-12-24T17:40:00Z' },
    ];
    expect(baselineFromRunState({ status: 'stale', last_run_at: '2026-12-24T17:38:00Z', changed_files })).toEqual({
      kind: 'stale',
      runAt: '2026-12-24T17:38:00Z',
      changed: [{ file: 'data_obs/flow.rvt', modified: '2026-12-24T17:39:00Z' }, { file: 'model.rvl', modified: '2026-12-24T17:40:00Z' }],
    });
    expect(baselineFromRunState({ status: 'current', last_run_at: '2026-12-24T17:38:00Z', changed_files: [] })).toBeNull();
    expect(baselineFromRunState({ status: 'missing', last_run_at: null, changed_files: [] })).toEqual({ kind: 'missing' });
  });

  it('names the files and both times', () => {
    const state = baselineState(files, [run('2026-12-24T17:38:00Z')])!;
    expect(baselineText(state, (t) => t.slice(11, 16))).toBe(
      'The baseline run finished 17:38, before m.rvt (saved 17:39) and m.rvp (saved 17:40) were saved: it is a run of the earlier files. Run the baseline again so that every comparison is made on one model.',
    );
    // Scenario runs made since on the new files are named, and only then.
    expect(baselineText(state, (t) => t.slice(11, 16), ['Warm', 'Dry'])).toBe(
      'The baseline run finished 17:38, before m.rvt (saved 17:39) and m.rvp (saved 17:40) were saved: it is a run of the earlier files, while \u201cWarm\u201d and \u201cDry\u201d ran on the new ones. Run the baseline again so that every comparison is made on one model.',
    );
  });
});

describe('what a baseline run alone leaves mixed', () => {
  it.each([
    [[], null],
    [['Warm +2 °C'], 'Running the baseline alone leaves \u201cWarm +2 °C\u201d on older model files than the new baseline: run it again too, to compare on one model.'],
    [['Warm +2 °C', 'Decade', 'Dry'], 'Running the baseline alone leaves \u201cWarm +2 °C\u201d, \u201cDecade\u201d and \u201cDry\u201d on older model files than the new baseline: run them again too, to compare on one model.'],
  ])('%j', (names, expected) => {
    expect(leftMixedText(names)).toBe(expected);
  });
});

describe('the batch list’s note of its runs on other model files', () => {
  it.each([
    [[], null],
    [['Warm'], '\u201cWarm\u201d was run on other model files than the model has now, so its results come from another model. Run it again to compare on one model.'],
    [['Warm', 'Dry'], '\u201cWarm\u201d and \u201cDry\u201d were run on other model files than the model has now, so their results come from another model. Run them again to compare on one model.'],
  ])('%j', (names, expected) => {
    expect(olderJobsNote(names)).toBe(expected);
  });
});
