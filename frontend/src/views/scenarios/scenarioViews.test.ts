import { describe, expect, it } from 'vitest';

import { BATCH_POLL_IDLE_MS, BATCH_POLL_LIVE_MS, batchPollInterval } from '../../api/scenarioQueries';
import { batchEstimate, BETWEEN_POINTS, comparedDays, type ComparedScenario, timeLeftText, buildStressGrid, petSwitchNote, stressIndicators, cellAt, gaugeText, hydrographTable, isBestPerformer, observedOnUnion, ofOtherPeriod, readComparison, readSelection, readSpread, referencePeriod, withSelection } from './scenarioViews';

describe('the selection in the address', () => {
  it.each([
    ['', { tab: 'batches', compare: [], stress: null }],
    ['compare=a,b', { tab: 'compare', compare: ['a', 'b'], stress: null }],
    ['compare=a%2Cb', { tab: 'compare', compare: ['a', 'b'], stress: null }],
    ['compare= a ,,b,a', { tab: 'compare', compare: ['a', 'b'], stress: null }],
    ['stress=g1&compare=a', { tab: 'stress', compare: ['a'], stress: 'g1' }],
    ['tab=spread&compare=a', { tab: 'spread', compare: ['a'], stress: null }],
    ['tab=nowhere&stress=', { tab: 'batches', compare: [], stress: null }],
  ])('?%s reads as the view and selection it names', (search, selection) => {
    expect(readSelection(new URLSearchParams(search))).toEqual(selection);
  });

  it('reads back what it writes, keeping other parameters and dropping an empty selection', () => {
    const start = new URLSearchParams('token=t&tab=batches');
    const written = withSelection(start, { tab: 'compare', compare: ['id-1', 'id 2', 'id-1'], stress: 'group-7' });
    expect(readSelection(new URLSearchParams(written.toString()))).toEqual({ tab: 'compare', compare: ['id-1', 'id 2'], stress: 'group-7' });
    expect(written.get('token')).toBe('t');
    const cleared = withSelection(written, { compare: [], stress: null });
    expect(cleared.has('compare')).toBe(false);
    expect(cleared.has('stress')).toBe(false);
    expect(cleared.get('tab')).toBe('compare');
  });
});

describe('the batch list is polled', () => {
  const batch = (status: string) => ({ batch_id: status, status });
  it.each([
    ['no answer yet', undefined, false],
    ['no batches', [], BATCH_POLL_IDLE_MS],
    ['only finished batches', [batch('complete'), batch('complete_with_errors'), batch('cancelled'), batch('failed')], BATCH_POLL_IDLE_MS],
    ['a running batch among finished ones', [batch('complete'), batch('running')], BATCH_POLL_LIVE_MS],
    ['a pending batch', [batch('pending')], BATCH_POLL_LIVE_MS],
    ['an envelope with a running batch', { batches: [batch('running')] }, BATCH_POLL_LIVE_MS],
  ])('with %s', (_, answer, interval) => {
    expect(batchPollInterval(answer)).toBe(interval);
  });
});

describe('the best performer of each metric', () => {
  const scenario = (name: string, metrics: Record<string, number | null>, extra: Record<string, unknown> = {}) => ({ id: name, name, metrics, fit_applicable: true, ...extra });
  const comparison = readComparison({
    metrics: ['NSE', 'RMSE', 'PBIAS'],
    scenarios: [
      scenario('Wet', { NSE: 0.7, RMSE: 12, PBIAS: -5 }),
      scenario('Dry', { NSE: 0.8, RMSE: 12, PBIAS: 5 }),
      // A second scenario of the same name with another score: only the winning score is marked.
      scenario('Wet', { NSE: 0.6, RMSE: 10, PBIAS: 9 }),
      scenario('Warm', { NSE: null, RMSE: null, PBIAS: null }, { fit_applicable: false, fit_note: 'Fit scores are hidden.' }),
    ],
    best_performers: { NSE: { scenario: 'Dry', value: 0.8 }, RMSE: { scenario: 'Wet', value: 10 }, PBIAS: { scenario: 'Wet', value: -5 } },
  });
  const marked = (metric: string) => comparison.scenarios.map((s) => isBestPerformer(comparison, metric, s));

  it.each([
    ['NSE', [false, true, false, false]],
    ['RMSE', [false, false, true, false]],
    ['PBIAS', [true, false, false, false]],
    ['KGE', [false, false, false, false]],
  ])('%s marks only the winner the answer names', (metric, expected) => {
    expect(marked(metric)).toEqual(expected);
  });

  it('marks nothing where only one scenario has a score', () => {
    const alone = readComparison({
      metrics: ['NSE'],
      scenarios: [scenario('Wet', { NSE: 0.7 }), scenario('Dry', { NSE: null })],
      best_performers: { NSE: { scenario: 'Wet', value: 0.7 } },
    });
    expect(alone.scenarios.map((s) => isBestPerformer(alone, 'NSE', s))).toEqual([false, false]);
  });

  it('labels each metric the way the server ranks it, not by a table of its own', () => {
    const ranked = readComparison({
      metrics: ['NSE', 'LOG_NSE', 'RMSE', 'PBIAS', 'KGE'],
      metric_directions: { NSE: 'higher', LOG_NSE: 'higher', RMSE: 'lower', PBIAS: 'closest_to_zero', KGE: 'sideways' },
      scenarios: [],
    });
    expect(ranked.directions).toEqual({
      NSE: 'higher is better',
      LOG_NSE: 'higher is better',
      RMSE: 'lower is better',
      PBIAS: 'closest to 0 is better',
    });
  });

  it('keeps the fit note of a scenario whose fit does not apply', () => {
    expect(comparison.scenarios[3]).toMatchObject({ fitApplicable: false, fitNote: 'Fit scores are hidden.' });
  });
});

describe('the stress-test grid', () => {
  const summary = (mean: number) => ({ mean, peak: mean * 4 });
  const detail = {
    temperature_deltas: [2, 0, 4],
    precipitation_factors: [1.2, 0.8, 1],
    cells: [
      { temperature_delta: 4, precipitation_factor: 1.2, name: 'T+4 P+20', status: 'complete', error: null, flow_summary: summary(14), baseline: false },
      { temperature_delta: 2, precipitation_factor: 0.8, name: 'T+2 P-20', status: 'failed', error: 'Raven failed', flow_summary: null, baseline: false },
      { temperature_delta: 0, precipitation_factor: 0.8, name: 'T0 P-20', status: 'draft', error: null, flow_summary: null, baseline: false },
      // Off the declared axis: the grid widens to hold it.
      { temperature_delta: 6, precipitation_factor: 1, name: 'T+6', status: 'complete', error: null, flow_summary: summary(9), baseline: false },
      { temperature_delta: null, precipitation_factor: 1, name: 'No cell', status: 'complete', flow_summary: summary(99), baseline: false },
      { temperature_delta: 0.0000000005, precipitation_factor: 1.0000000005, scenario_id: null, name: 'Baseline (latest project run)', status: 'complete', error: null, flow_summary: summary(10), baseline: true },
    ],
  };

  it('puts every cell on sorted axes, the baseline at no change, and ranges over the chosen indicator', () => {
    const grid = buildStressGrid(detail, 'mean');
    expect(grid.temperatures).toEqual([0, 2, 4, 6]);
    expect(grid.factors).toEqual([0.8, 1, 1.2]);
    expect(grid.cells).toHaveLength(5);
    expect(cellAt(grid, 0, 1)).toMatchObject({ baseline: true, value: 10 });
    expect(cellAt(grid, 2, 0.8)).toMatchObject({ value: null, status: 'failed', error: 'Raven failed' });
    expect(cellAt(grid, 6, 1)?.value).toBe(9);
    expect(cellAt(grid, 2, 1.2)).toBeUndefined();
    expect(grid.range).toEqual({ min: 9, max: 14 });
    expect(buildStressGrid(detail, 'peak').range).toEqual({ min: 36, max: 56 });
  });

  it('has no range before any run finished, and survives an answer of another shape', () => {
    expect(buildStressGrid({ ...detail, cells: detail.cells.map((c) => ({ ...c, flow_summary: null })) }, 'mean').range).toBeNull();
    expect(buildStressGrid('not a detail', 'mean')).toEqual({ temperatures: [], factors: [], cells: [], range: null });
  });
});

describe('the spread bands', () => {
  it('splits a band where a bound is missing and draws the widest first', () => {
    const spread = readSpread({
      n_ensemble: 3,
      timestamps: ['d1', 'd2', 'd3', 'd4'],
      median: [1, 2, null, 4],
      intervals: { '0.5': { lower: [1, 2, null, 3], upper: [2, 3, null, 5] }, '0.9': { lower: [0, 1, 2, 3], upper: [3, 4, 5, 6] } },
    });
    expect(spread.bands.map((b) => b.level)).toEqual([0.9, 0.5]);
    expect(spread.bands[1]!.runs).toEqual([
      [
        ['d1', 1, 2],
        ['d2', 2, 3],
      ],
      [['d4', 3, 5]],
    ]);
    expect(spread.bands[0]!.runs).toHaveLength(1);
    expect(spread.median).toEqual([1, 2, null, 4]);
  });
});

describe('compared runs of their own periods and dates', () => {
  const run = (name: string, dates: string[], simulated: (number | null)[], observed: (number | null)[]) =>
    readComparison({
      metrics: [],
      scenarios: [{ id: name, name, period: { start: dates[0], end: dates[dates.length - 1] }, hydrograph: { dates, simulated, observed } }],
    }).scenarios[0]!;
  // The short run first: the table and the observed series must not stop at its dates.
  const short = run('Decade', ['2000-01-03', '2000-01-05'], [3, 5], [30, 50]);
  const long = run('Whole', ['2000-01-01', '2000-01-02', '2000-01-05', '2000-01-09'], [1, 2, 5.5, 9], [10, null, 50, 90]);

  it('lists the union of the dates, each run at its own points, "·" between them and nothing outside its period', () => {
    const table = hydrographTable([short, long], 400)!;
    expect(table.names).toEqual(['Decade (2000-01-03 to 2000-01-05)', 'Whole (2000-01-01 to 2000-01-09)']);
    expect(table.rows).toEqual([
      ['2000-01-01', '10', '', '1'],
      ['2000-01-02', '—', '', '2'],
      ['2000-01-03', '30', '3', BETWEEN_POINTS],
      ['2000-01-05', '50', '5', '5.5'],
      ['2000-01-09', '90', '', '9'],
    ]);
    expect(table.between).toBe(true);
    expect(hydrographTable([short, long], 2)!.rows.map((r) => r[0])).toEqual(['2000-01-01', '2000-01-09']);
  });

  it('draws the observed flow over every run\'s dates together, once a date', () => {
    expect(observedOnUnion([short, long])).toEqual([
      ['2000-01-01', 10],
      ['2000-01-02', null],
      ['2000-01-03', 30],
      ['2000-01-05', 50],
      ['2000-01-09', 90],
    ]);
  });

  it('reads against the baseline\'s period, else the one most runs share', () => {
    const decade = { start: '1995-01-01', end: '2004-12-31' };
    const whole = { start: '1954-01-01', end: '2011-12-31' };
    const withPeriod = (p: typeof decade) => ({ ...short, period: p });
    expect(referencePeriod({ baseline: { name: 'B', flowSummary: null, period: whole, hydrograph: null }, scenarios: [withPeriod(decade)] })).toEqual(whole);
    expect(referencePeriod({ baseline: null, scenarios: [withPeriod(decade), withPeriod(whole), withPeriod(whole)] })).toEqual(whole);
    expect(ofOtherPeriod(decade, whole)).toBe(true);
    expect(ofOtherPeriod(whole, { ...whole })).toBe(false);
    expect(ofOtherPeriod(null, whole)).toBe(false);
  });
});

describe('what the normals switch does to PET', () => {
  it.each([
    ['PET_FROMMONTHLY', true, /normals shifted too, warming leaves that gap and so PET about as they were/],
    ['PET_FROMMONTHLY', false, /normals left as they are, warming widens that gap: PET rises/],
    ['PET_DATA', true, /reads PET from its forcing data .*whichever way the switch is set/],
    ['PET_HARGREAVES_1985', false, /^PET by PET_HARGREAVES_1985: .*only where PET_HARGREAVES_1985 reads those normals/],
  ])('%s with the normals shifted %s', (method, shifted, said) => expect(petSwitchNote(method, shifted)).toMatch(said));

  it('says nothing where the method is not known', () => expect(petSwitchNote(null, true)).toBeNull());
});

describe('the stress surface', () => {
  it('is never coloured by the count of complete years', () => {
    const detail = { cells: [{ flow_summary: { mean: 3, complete_years: 10 } }] };
    expect(stressIndicators(detail)).toEqual(['mean']);
  });
});

describe('the gauge of the scenario answers', () => {
  it('reads the gauge judged and the gauges to choose from, naming each by its subbasin', () => {
    const comparison = readComparison({
      gauge: { subbasin_id: '43', name: 'Sub43' },
      gauges: [{ subbasin_id: '36', name: 'Sub36' }, { subbasin_id: '43', name: 'Sub43' }, { name: 'no id' }],
    });
    expect(comparison.gauge).toEqual({ subbasinId: '43', name: 'Sub43' });
    expect(comparison.gauges.map(gaugeText)).toEqual(['Sub36 (subbasin 36)', 'Sub43 (subbasin 43)']);
    expect(gaugeText({ subbasinId: '7', name: '7' })).toBe('Subbasin 7');
    expect(readComparison({}).gauge).toBeNull();
  });

  it('keeps the spread’s note on members of different periods', () => {
    const spread = readSpread({ timestamps: ['2000-01-01'], median: [1], period_note: 'The runs cover different periods (…)' });
    expect(spread.periodNote).toBe('The runs cover different periods (…)');
    expect(readSpread({ timestamps: [] }).periodNote).toBeNull();
  });
});

describe('a live batch’s progress and time left', () => {
  const job = (status: string, extra: Record<string, unknown> = {}) => ({ job_id: status, scenario_id: 's', scenario_name: 's', status, ...extra });
  const at = Date.parse('2026-12-24T12:00:00Z');
  it('counts running jobs by their time so far against the finished ones, and spreads the rest over the runs at once', () => {
    const batch = {
      batch_id: 'b',
      total_jobs: 4,
      finished_jobs: 1,
      progress: 25,
      max_concurrent: 2,
      jobs: [job('complete', { duration_seconds: 100 }), job('running', { start_time: '2026-12-24T11:59:10Z' }), job('pending'), job('pending')],
    };
    const { percent, secondsLeft } = batchEstimate(batch, at);
    // One done, one half done (50 s of 100): 1.5 of 4.
    expect(percent).toBeCloseTo(37.5);
    // 0.5 + 2 jobs of 100 s over two at once.
    expect(secondsLeft).toBeCloseTo(125);
    // A job running longer than the others took stays short of done.
    expect(batchEstimate({ ...batch, jobs: [batch.jobs[0]!, job('running', { start_time: '2026-12-24T11:00:00Z' })], total_jobs: 2, progress: 50 }, at).percent).toBeCloseTo(97.5);
  });

  it('gives no time before a job has finished, and never less than the server’s own progress', () => {
    expect(batchEstimate({ batch_id: 'b', total_jobs: 2, finished_jobs: 0, progress: 0, jobs: [job('running', { start_time: '2026-12-24T11:59:00Z' }), job('pending')] }, at)).toEqual({ percent: 0, secondsLeft: null });
    expect(timeLeftText(30)).toBe('under a minute left');
    expect(timeLeftText(600)).toBe('about 10 min left');
    expect(timeLeftText(5400)).toBe('about 1 h 30 min left');
  });
});

describe('runs made on other model files than the baseline', () => {
  const note = 'Warm +2 was made on other model files than the baseline\'s: the model was changed after that run, so it comes from another model. Run it again to compare on one model.';
  it('marks each compared run and keeps the note apart from the other warnings', () => {
    const c = readComparison({
      metrics: ['NSE'],
      scenarios: [
        { id: 'a', name: 'Warm +2', model_files: 'other' },
        { id: 'b', name: 'Decade', model_files: 'same' },
        { id: 'c', name: 'Old record', model_files: null },
      ],
      warnings: ['Decade: No observed flow overlaps this run, so fit metrics can\'t be computed.', note],
      other_files_note: note,
    });
    expect(c.scenarios.map((s) => s.modelFiles)).toEqual(['other', 'same', null]);
    expect(c.otherFilesNote).toBe(note);
    expect(c.warnings).toEqual(['Decade: No observed flow overlaps this run, so fit metrics can\'t be computed.']);
  });

  it('marks each cell of a stress surface', () => {
    const grid = buildStressGrid({
      temperature_deltas: [1, 2],
      precipitation_factors: [1],
      cells: [
        { temperature_delta: 1, precipitation_factor: 1, name: 'T+1', status: 'complete', scenario_id: 'a', model_files: 'other', flow_summary: { mean: 20.07 } },
        { temperature_delta: 2, precipitation_factor: 1, name: 'T+2', status: 'complete', scenario_id: 'b', model_files: 'same', flow_summary: { mean: 12.7 } },
      ],
    }, 'mean');
    expect(grid.cells.map((c) => c.modelFiles)).toEqual(['other', 'same']);
  });

  it('keeps the note of a spread', () => {
    expect(readSpread({ timestamps: [], other_files_note: note }).otherFilesNote).toBe(note);
    expect(readSpread({ timestamps: [] }).otherFilesNote).toBeNull();
  });
});

describe('the days of a score on a subset', () => {
  it('says the days LOG_NSE is computed on and nothing for the scores of every pair', () => {
    const comparison = readComparison({
      metrics: ['NSE', 'LOG_NSE'],
      scenarios: [
        { id: 'a', name: 'Dry spells', metrics: { NSE: 0.5, LOG_NSE: -1.99 }, metric_counts: { LOG_NSE: 7139 } },
        { id: 'b', name: 'Old answer', metrics: { NSE: 0.5, LOG_NSE: 0.4 } },
      ],
    });
    const [dry, old] = comparison.scenarios as [ComparedScenario, ComparedScenario];
    expect(comparedDays(dry, 'LOG_NSE')).toEqual({ note: '(7,139 d)', title: 'Computed on the 7,139 days both flows are above zero.' });
    expect(comparedDays(dry, 'NSE')).toBeNull();
    expect(comparedDays(old, 'LOG_NSE')).toBeNull();
  });

  it.each([
    ['daily', 1440, '(7,139 d)', '7,139 days'],
    ['unknown', undefined, '(7,139 d)', '7,139 days'],
    ['hourly', 60, '(7,139 hourly steps)', '7,139 hourly steps'],
    ['15-minute', 15, '(7,139 15-minute steps)', '7,139 15-minute steps'],
  ])('names the records by the step the answer carries: %s', (_, step, note, records) => {
    const [run] = readComparison({
      metrics: ['LOG_NSE'],
      scenarios: [{ id: 'a', name: 'Dry spells', metrics: { LOG_NSE: -1.99 }, metric_counts: { LOG_NSE: 7139 }, step_minutes: step }],
    }).scenarios as [ComparedScenario];
    expect(comparedDays(run, 'LOG_NSE')).toEqual({ note, title: `Computed on the ${records} both flows are above zero.` });
  });
});
