import { describe, expect, it } from 'vitest';

import { baselineFromRunState, baselineText, leftMixedText, olderJobsNote } from './baselineState';

describe('the baseline the scenarios are measured against', () => {
  const changed_files = [
    { name: 'data_obs/flow.rvt', saved_at: '2026-12-24T17:39:00Z' },
    { name: 'model.rvl', saved_at: '2026-12-24T17:40:00Z' },
  ];
  const answer = (status: 'missing' | 'stale' | 'current', changed: { name: string; saved_at: string | null }[] = changed_files, files_read_at = '2026-12-24T17:37:00Z') => ({
    status,
    last_run_at: status === 'missing' ? null : '2026-12-24T17:38:00Z',
    files_read_at: status === 'missing' ? null : files_read_at,
    changed_files: status === 'stale' ? changed : [],
  });

  it('takes the server\u2019s answer over the files the model reads, from the time the run read them', () => {
    expect(baselineFromRunState(answer('stale'))).toEqual({
      kind: 'stale',
      runAt: '2026-12-24T17:37:00Z',
      started: true,
      changed: [{ file: 'data_obs/flow.rvt', modified: '2026-12-24T17:39:00Z' }, { file: 'model.rvl', modified: '2026-12-24T17:40:00Z' }],
    });
    expect(baselineFromRunState(answer('current'))).toBeNull();
    expect(baselineFromRunState(answer('missing'))).toEqual({ kind: 'missing' });
  });

  it('names the files and both times', () => {
    const state = baselineFromRunState(answer('stale'))!;
    expect(baselineText(state, (t) => t.slice(11, 16))).toBe(
      'The baseline run started 17:37, before data_obs/flow.rvt (saved 17:39) and model.rvl (saved 17:40) were changed: it is a run of the earlier files. Run the baseline again so that every comparison is made on one model.',
    );
    // Scenario runs made since on the new files are named, and only then.
    expect(baselineText(state, (t) => t.slice(11, 16), ['Warm', 'Dry'])).toBe(
      'The baseline run started 17:37, before data_obs/flow.rvt (saved 17:39) and model.rvl (saved 17:40) were changed: it is a run of the earlier files, while \u201cWarm\u201d and \u201cDry\u201d ran on the new ones. Run the baseline again so that every comparison is made on one model.',
    );
    // A run that kept no list of its files goes by its end; a file gone is said so.
    const older = baselineFromRunState(answer('stale', [{ name: 'm.rvt', saved_at: null }], '2026-12-24T17:38:00Z'))!;
    expect(baselineText(older, (t) => t.slice(11, 16))).toMatch(/^The baseline run finished 17:38, before m\.rvt \(removed\) was changed: /);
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
