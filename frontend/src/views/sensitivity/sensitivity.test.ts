import { describe, expect, it } from 'vitest';

import type { ValueKind } from '../../components/parameterRows';
import { acceptStoredJob, jobFromLatest, jobKeeper, jobResultText, type SensitivityJob } from './sensitivityJob';
import {
  barValues,
  checkRun,
  rangeFieldId,
  csvDelimiter,
  DEFAULT_SENSITIVITY_FORM,
  downloadName,
  drawnIndex,
  estimateRuns,
  firstPick,
  firstRowNames,
  jobSummary,
  leftOutText,
  type MethodId,
  rankingColumns,
  rankingRows,
  type RangeText,
  resultCsv,
  resultDescription,
  sensitivityRequest,
} from './sensitivity';

const form = (method: MethodId, changes: { trajectories?: string; baseSamples?: string } = {}) => ({ ...DEFAULT_SENSITIVITY_FORM, method, ...changes });

describe('estimated runs', () => {
  const cases: [string, ReturnType<typeof form>, number, number][] = [
    ['no keys', form('morris'), 0, 0],
    ['nominal range, 1 + 2k', form('nominal_range'), 3, 7],
    ['Morris, 3 keys and 12 trajectories', form('morris', { trajectories: '12' }), 3, 48],
    ['Morris, trajectories clamped to 50', form('morris', { trajectories: '80' }), 1, 100],
    ['Morris, unreadable trajectories count as 10', form('morris', { trajectories: 'many' }), 2, 30],
    ['Sobol, 3 keys and 100 base samples clamped to 64', form('sobol', { baseSamples: '100' }), 3, 320],
    ['Sobol, base samples clamped to 4', form('sobol', { baseSamples: '1' }), 2, 16],
    ['Sobol, empty base samples count as 16', form('sobol', { baseSamples: '' }), 2, 64],
  ];
  it.each(cases)('%s', (_, f, k, runs) => expect(estimateRuns(f, k)).toBe(runs));

  it('sends Sobol base samples as entered, not clamped', () => {
    const body = sensitivityRequest({ projectId: 'p', form: form('sobol', { baseSamples: '100' }), parsed: [{ name: 'A', min: 0, max: 1, nominal: 0.5 }], pair: undefined });
    expect(body.n_samples).toBe(100);
  });
});

describe('run checks', () => {
  const range = (min: string, nominal: string, max: string): RangeText => ({ min, nominal, max });
  const cases: [string, MethodId, string[], Record<string, RangeText>, string | null][] = [
    ['no key', 'nominal_range', [], {}, 'Select at least one parameter.'],
    ['one key for Morris', 'morris', ['A'], { A: range('0', '1', '2') }, 'Select at least 2 parameters for Morris.'],
    ['a key without a range', 'nominal_range', ['A'], {}, 'Missing bounds for A.'],
    ['a blank field', 'nominal_range', ['A'], { A: range('0', '', '2') }, 'Enter valid numbers for A (min, max, nominal).'],
    ['min not below max', 'nominal_range', ['A'], { A: range('2', '2', '2') }, 'A: min must be less than max.'],
    ['nominal 5 with min 1 and max 4', 'nominal_range', ['B::FOREST'], { 'B::FOREST': range('1', '5', '4') }, 'B \u00b7 FOREST: nominal must be between min (1) and max (4).'],
    ['the first failing key wins', 'sobol', ['A', 'B'], { A: range('0', '1', '2'), B: range('3', '1', '2') }, 'B: min must be less than max.'],
    ['valid ranges', 'morris', ['A', 'B'], { A: range('0', '1', '2'), B: range('-1', '0', '1e1') }, null],
  ];
  it.each(cases)('%s', (_, method, keys, ranges, error) => {
    const checked = checkRun(method, keys, ranges);
    expect('error' in checked ? checked.error : null).toBe(error);
  });

  it('points at the field of the first failing check', () => {
    const field = (checked: ReturnType<typeof checkRun>) => ('field' in checked ? checked.field : undefined);
    expect(field(checkRun('nominal_range', ['B::FOREST'], { 'B::FOREST': range('1', '5', '4') }))).toEqual({ key: 'B::FOREST', part: 'nominal' });
    expect(field(checkRun('nominal_range', ['A'], { A: range('0', '1', 'x') }))).toEqual({ key: 'A', part: 'max' });
    expect(field(checkRun('morris', ['A'], {}))).toBeUndefined();
    // A range outside the parameter's kind, said as the server refuses it, at its field.
    const kinds = (key: string): ValueKind => (key === 'TFRAIN::FOREST' ? 'fraction' : 'any');
    const outside = checkRun('nominal_range', ['A', 'TFRAIN::FOREST'], { A: range('-5', '0', '5'), 'TFRAIN::FOREST': range('0.5', '0.8', '1.32') }, kinds);
    expect('error' in outside && outside.error).toBe('TFRAIN is a fraction from 0 to 1, so its maximum 1.32 is above what Raven can use. Set the maximum to 1 or less.');
    expect(field(outside)).toEqual({ key: 'TFRAIN::FOREST', part: 'max' });
    // SAT_WILT past the model's field capacity, which Raven stops on; with FIELD_CAPACITY varied too the start checks the two.
    const limit = (key: string) => (key.startsWith('SAT_WILT') ? { value: 0.11777, reason: 'Raven stops every run whose SAT_WILT is above FIELD_CAPACITY.' } : null);
    const wilting = checkRun('nominal_range', ['SAT_WILT'], { SAT_WILT: range('0', '0.05', '0.3') }, undefined, limit);
    expect('error' in wilting && wilting.error).toBe('Raven stops every run whose SAT_WILT is above FIELD_CAPACITY.');
    expect(field(wilting)).toEqual({ key: 'SAT_WILT', part: 'max' });
    expect('parsed' in checkRun('nominal_range', ['SAT_WILT'], { SAT_WILT: range('0', '0.05', '0.11777') }, undefined, limit)).toBe(true);
    expect('parsed' in checkRun('nominal_range', ['SAT_WILT', 'FIELD_CAPACITY'], { SAT_WILT: range('0', '0.05', '0.3'), FIELD_CAPACITY: range('0.3', '0.4', '0.5') }, undefined, limit)).toBe(true);
    expect(rangeFieldId({ key: 'B::FOREST', part: 'nominal' })).toBe('sensitivity-range-B__FOREST-nominal');
  });

  it('builds the request from the parsed ranges and the scored pair', () => {
    const checked = checkRun('morris', ['A', 'B'], { A: range('0', '1', '2'), B: range('-1', '0', '1') });
    if (!('parsed' in checked)) throw new Error('expected valid ranges');
    const pair = { pair_id: 'p1', label: 'Gauge', observation_type: null, subbasin_id: 3 };
    const body = sensitivityRequest({ projectId: 'proj', form: { ...form('morris', { trajectories: 'x' }), levels: '6' }, parsed: checked.parsed, pair });
    expect(body).toEqual({
      project_id: 'proj',
      method: 'morris',
      n_samples: 10,
      objective_function: 'NSE',
      method_settings: { n_levels: 6 },
      parameters: [
        { name: 'A', min_value: 0, max_value: 2, default_value: 1 },
        { name: 'B', min_value: -1, max_value: 1, default_value: 0 },
      ],
      calibration_pair_id: 'p1',
      gauge: '3',
      observed_variable: 'HYDROGRAPH',
      subbasin_id: 3,
    });
    expect(Object.keys(body)).toEqual(['project_id', 'method', 'n_samples', 'objective_function', 'method_settings', 'parameters', 'calibration_pair_id', 'gauge', 'observed_variable', 'subbasin_id']);
    const nominal = sensitivityRequest({ projectId: 'proj', form: { ...form('nominal_range'), swingMode: 'percent', swingPercent: '' }, parsed: checked.parsed, pair: undefined });
    expect(nominal.method_settings).toEqual({ swing_mode: 'percent', swing_percent: 20 });
    expect(nominal.n_samples).toBe(1);
  });

  it('starts with the parameters the model reads, Raven\'s "unused" last and the lines it ignores never', () => {
    const answer = ['D', 'B', 'D', 'A', 'C', 'E'].map((name) => ({ name }));
    expect(firstRowNames(answer, 4)).toEqual(['D', 'B', 'A', 'C']);
    const unused = 'Vegetation parameter B specified in .rvp file, but is not used within this model formulation.';
    expect(firstRowNames([{ name: 'D' }, { name: 'B', unused }, { name: 'A', unused: null }, { name: 'C' }], 4)).toEqual(['D', 'A', 'C', 'B']);
    expect(firstRowNames([{ name: 'D' }, { name: 'B', unused }, { name: 'A', unused: null }, { name: 'C' }], 2)).toEqual(['D', 'A']);
    // Parameters the model's methods read come first.
    const readBy = ':PrecipIceptFract PRECIP_ICEPT_USER';
    expect(firstRowNames([{ name: 'MAX_CAPACITY' }, { name: 'TFRAIN', read_by: readBy }, { name: 'TFSNOW', read_by: readBy }], 2)).toEqual(['TFRAIN', 'TFSNOW']);
    const ignored = 'Raven does not know :globalparameter on line 3 of model.rvp: it reads commands only in their own letter case, so it ignores the line. Write :GlobalParameter.';
    expect(firstRowNames([{ name: 'D' }, { name: 'B', ignored }, { name: 'A', ignored: null }], 4)).toEqual(['D', 'A']);
    expect(jobSummary('nominal_range', 'KGE', 1)).toBe('Nominal range \u00b7 KGE \u00b7 1 parameter');
    expect(jobSummary('sobol', 'NSE', 3)).toBe('Sobol \u00b7 NSE \u00b7 3 parameters');
  });
});

describe('the first pick after an earlier analysis', () => {
  const rows = ['TFRAIN', 'MAX_CAPACITY', 'MAX_SNOW_CAPACITY', 'TFSNOW', 'HBV_BETA', 'MELT_FACTOR'].map((name) => ({ name }));
  const nominal = {
    method: 'nominal_range',
    objective_function: 'NSE',
    parameter_names: ['TFRAIN', 'MAX_CAPACITY', 'MAX_SNOW_CAPACITY', 'TFSNOW'],
    indices: { absolute_swing: [0.12, 0, 0, 1e-9] },
  };
  it.each([
    ['no earlier result: as before', undefined, ['TFRAIN', 'MAX_CAPACITY', 'MAX_SNOW_CAPACITY', 'TFSNOW'], []],
    ['a nominal range swing of 0 leaves the parameter out', nominal, ['TFRAIN', 'TFSNOW', 'HBV_BETA', 'MELT_FACTOR'], ['MAX_CAPACITY', 'MAX_SNOW_CAPACITY']],
    ['a Morris μ* of 0 leaves it out', { method: 'morris', parameter_names: ['TFRAIN', 'MAX_CAPACITY'], indices: { mu_star: [0.3, 0], mu: [0, 0] } }, ['TFRAIN', 'MAX_SNOW_CAPACITY', 'TFSNOW', 'HBV_BETA'], ['MAX_CAPACITY']],
    ['a Sobol ST of 0 leaves it out, an unknown index keeps it', { method: 'sobol', parameter_names: ['TFRAIN', 'MAX_CAPACITY'], indices: { ST: [0, null], S1: [0, 0] } }, ['MAX_CAPACITY', 'MAX_SNOW_CAPACITY', 'TFSNOW', 'HBV_BETA'], ['TFRAIN']],
    ['a result without indices leaves nothing out', { method: 'morris', parameter_names: ['TFRAIN'] }, ['TFRAIN', 'MAX_CAPACITY', 'MAX_SNOW_CAPACITY', 'TFSNOW'], []],
  ])('%s', (_, earlier, keys, leftOut) => expect(firstPick(rows, 4, earlier)).toEqual({ keys, leftOut }));

  it('says what it left out and by which objective', () => {
    expect(leftOutText(['MAX_CAPACITY', 'MAX_SNOW_CAPACITY'], nominal)).toBe('Left out of the first pick: MAX_CAPACITY and MAX_SNOW_CAPACITY moved NSE by 0 in the last analysis.');
    expect(leftOutText(['A', 'B', 'C'], {})).toBe('Left out of the first pick: A, B and C moved the objective by 0 in the last analysis.');
    expect(leftOutText([], nominal)).toBeNull();
  });
});

describe('CSV of a result', () => {
  it('joins paths by ".", writes number lists to 6 decimals and leaves nulls out', () => {
    const result = {
      method: 'sobol',
      parameter_names: ['A', 'B "x"'],
      indices: { ST: [0.5, null, 1 / 3], ST_conf: [[0.1, 0.9], null] },
      rankings: { A: 1 },
      metadata: { warning: null, failed_model_runs: 0, ok: true },
    };
    expect(resultCsv(result)).toBe(
      [
        '"key","value"',
        '"method","sobol"',
        '"parameter_names","[""A"",""B \\""x\\""""]"',
        '"indices.ST","0.500000;;0.333333"',
        '"indices.ST_conf","[[0.1,0.9],null]"',
        '"rankings.A","1"',
        '"metadata.failed_model_runs","0"',
        '"metadata.ok","true"',
        '',
      ].join('\n'),
    );
  });

  it('separates cells by the delimiter preference', () => {
    expect(resultCsv({ a: 1 }, csvDelimiter('semicolon'))).toBe('"key";"value"\n"a";"1"\n');
    expect(csvDelimiter('tab')).toBe('\t');
    expect(csvDelimiter('space')).toBe(' ');
    expect(csvDelimiter(undefined)).toBe(',');
    expect(csvDelimiter('pipe')).toBe(',');
    expect(downloadName({ method: 'NominalRange' }, 'csv')).toBe('sensitivity-NominalRange.csv');
    expect(downloadName({}, 'json')).toBe('sensitivity-results.json');
  });
});

describe('results panel', () => {
  const morris = {
    method: 'morris',
    parameter_names: ['A', 'B', 'C'],
    indices: { mu_star: [0.2, null, 0.9], mu: [0.1, 0.0, -0.9], sigma: [0.05, 0.0, 0.3] },
    rankings: { C: 1, A: 2, B: 3 },
    n_samples: 30,
    metadata: { objective_source: 'raven', failed_model_runs: 2 },
  };

  it.each([
    ['morris', 'mu_star', '\u03bc*', ['\u03bc*', '\u03bc', '\u03c3']],
    ['sobol', 'ST', 'ST', ['S1', 'ST']],
    ['NominalRange', 'absolute_swing', '|\u0394 objective|', ['|\u0394 obj|', 'Rel. swing', 'Obj low', 'Obj high']],
  ])('%s draws %s', (method, key, label, columns) => {
    expect(drawnIndex({ method })).toEqual({ key, label });
    expect(rankingColumns({ method }).map((c) => c.label)).toEqual(columns);
  });

  it('draws a missing value as 0 and ranks in ascending order', () => {
    expect(barValues(morris)).toEqual({ names: ['A', 'B', 'C'], values: [0.2, 0, 0.9] });
    expect(rankingRows(morris).map((r) => [r.rank, r.name, r.cells[0]!.value])).toEqual([
      [1, 'C', 0.9],
      [2, 'A', 0.2],
      [3, 'B', null],
    ]);
  });

  it('reads the 95 % intervals of Sobol', () => {
    const sobol = { method: 'sobol', parameter_names: ['A', 'B'], indices: { S1: [0.4, 0.1], ST: [0.5, 0.2], S1_conf: [[0.3, 0.5], null], ST_conf: [[0.4, 0.6], [0.1, 0.3]] }, rankings: { A: 1, B: 2 } };
    const rows = rankingRows(sobol);
    expect(rows[0]!.cells).toEqual([
      { value: 0.4, interval: [0.3, 0.5] },
      { value: 0.5, interval: [0.4, 0.6] },
    ]);
    expect(rows[1]!.cells[0]!.interval).toBeNull();
  });

  it('describes the evaluations, the objective source and the failures', () => {
    expect(resultDescription(morris)).toBe('30 model evaluations \u00b7 Raven \u00b7 2 failed');
    expect(resultDescription({ metadata: { objective_nominal: 0.71234, objective_source: 'hydrograph_aligned', failed_model_runs: 0 } })).toBe(
      '0 model evaluations \u00b7 nominal objective 0.7123 \u00b7 aligned hydrographs',
    );
  });
});

describe('the stored job', () => {
  it('ignores a stored running job and reads a finished one', () => {
    expect(acceptStoredJob({ status: 'running', summary: 'x' })).toBeUndefined();
    expect(acceptStoredJob('junk')).toBeUndefined();
    expect(acceptStoredJob({ status: 'failed', summary: 'Morris · NSE · 2 parameters', error: 'boom', estimatedRuns: 30 })).toMatchObject({ status: 'failed', error: 'boom', estimatedRuns: 30 });
  });

  it('turns the latest stored result into a completed job', () => {
    const latest = { summary: 'Sobol · NSE · 3 parameters', started_at: '2026-01-01T00:00:00Z', finished_at: '2026-01-01T00:10:00Z', results: { n_samples: 80, rankings: { B: 2, A: 1 } } };
    const job = jobFromLatest(latest)!;
    expect(job).toMatchObject({ status: 'completed', estimatedRuns: 80, startedAt: '2026-01-01T00:00:00Z', finishedAt: '2026-01-01T00:10:00Z' });
    expect(jobFromLatest(null)).toBeNull();
    expect(jobResultText(job, Date.parse('2026-01-01T00:15:00Z'))).toBe('Most sensitive: A \u00b7 5 minutes ago');
    expect(jobResultText({ ...job, status: 'running' })).toBe('Running…');
  });
});

describe('the job from start to answer', () => {
  const finished: SensitivityJob = { status: 'completed', startedAt: 'a', finishedAt: 'b', summary: 'Nominal range · NSE · 2 parameters', estimatedRuns: 5, results: { method: 'NominalRange' } };
  const meta = { summary: 'Morris · NSE · 2 parameters', estimatedRuns: 30 };

  function harness(initial: SensitivityJob | null) {
    let job = initial;
    const shown: (string | null)[] = [];
    const notices: string[] = [];
    const keeper = jobKeeper({
      current: () => job,
      show: (next) => {
        job = next;
        shown.push(next?.status ?? null);
      },
      notice: (level, title, text) => notices.push(`${level}: ${title} (${text})`),
      errorText: (e) => (e instanceof Error ? e.message : ''),
      now: () => 'now',
    });
    return { keeper, shown, notices, job: () => job };
  }
  const answer = () => {
    let settle!: { resolve(v: Record<string, unknown>): void; reject(e: unknown): void };
    const promise = new Promise<Record<string, unknown>>((resolve, reject) => (settle = { resolve, reject }));
    return { run: () => promise, ...settle };
  };

  it('shows the running job, then the result with a notice', async () => {
    const h = harness(finished);
    const a = answer();
    const done = h.keeper.start(a.run, meta);
    expect(h.job()).toMatchObject({ status: 'running', summary: meta.summary, estimatedRuns: 30, startedAt: 'now' });
    a.resolve({ method: 'morris' });
    await done;
    expect(h.job()).toMatchObject({ status: 'completed', results: { method: 'morris' }, finishedAt: 'now' });
    expect(h.notices).toEqual(['success: Sensitivity analysis finished (Morris · NSE · 2 parameters)']);
  });

  it.each(['Sensitivity analysis stopped.', 'Stopped by the user'])('brings the previous job back on "%s"', async (text) => {
    const h = harness(finished);
    const a = answer();
    const done = h.keeper.start(a.run, meta);
    a.reject(new Error(text));
    await done;
    expect(h.job()).toBe(finished);
    expect(h.notices).toEqual(['info: Sensitivity analysis stopped (The previous results are kept.)']);
  });

  it('shows another failure with its text, or a fallback', async () => {
    for (const [text, shown] of [
      ['Every Raven run failed', 'Every Raven run failed'],
      ['', 'Sensitivity analysis failed.'],
    ]) {
      const h = harness(null);
      const a = answer();
      const done = h.keeper.start(a.run, meta);
      a.reject(new Error(text));
      await done;
      expect(h.job()).toMatchObject({ status: 'failed', error: shown });
      expect(h.notices).toEqual([`error: Sensitivity analysis failed (${shown})`]);
    }
  });

  it('drops an answer that a later start or a clear replaced', async () => {
    const h = harness(finished);
    const first = answer();
    const second = answer();
    const one = h.keeper.start(first.run, meta);
    const two = h.keeper.start(second.run, { ...meta, summary: 'Sobol · NSE · 2 parameters' });
    first.resolve({ method: 'morris' });
    await one;
    expect(h.job()).toMatchObject({ status: 'running', summary: 'Sobol · NSE · 2 parameters' });
    // The second start set nothing aside: the job it replaced was running.
    second.reject(new Error('Sensitivity analysis stopped.'));
    await two;
    expect(h.job()).toBe(finished);

    const third = answer();
    const three = h.keeper.start(third.run, meta);
    h.keeper.clear();
    third.resolve({ method: 'morris' });
    await three;
    expect(h.job()).toBeNull();

    // Leaving the page aborts the request: the failure is not shown, nor stored.
    const fourth = answer();
    const four = h.keeper.start(fourth.run, meta);
    h.keeper.abandon();
    fourth.reject(new Error('Failed to fetch'));
    await four;
    expect(h.job()).toMatchObject({ status: 'running' });
    expect(h.notices).toEqual(['info: Sensitivity analysis stopped (The previous results are kept.)']);
  });
});

describe('an analysis the server runs without this page', () => {
  const finished: SensitivityJob = { status: 'completed', startedAt: 'a', finishedAt: 'b', summary: 'Morris · NSE · 2 parameters', estimatedRuns: 30, results: { method: 'morris' } };
  const latest = (startedAt: string, finishedAt: string) => ({ started_at: startedAt, finished_at: finishedAt, summary: 'Sobol · NSE · 3 parameters', results: { method: 'sobol', n_samples: 64 } });

  function harness(initial: SensitivityJob | null) {
    let job = initial;
    const notices: string[] = [];
    const keeper = jobKeeper({
      current: () => job,
      show: (next) => (job = next),
      notice: (level, title) => notices.push(`${level}: ${title}`),
      errorText: () => '',
    });
    return { keeper, notices, job: () => job, set: (next: SensitivityJob) => (job = next) };
  }

  it('shows it running in place of the stored job, then its new stored result', () => {
    const h = harness(finished);
    h.keeper.follow(64, latest('a', 'b'));
    expect(h.job()).toMatchObject({ status: 'running', followed: true, estimatedRuns: 64 });
    h.keeper.followEnded(latest('c', 'd'));
    expect(h.job()).toMatchObject({ status: 'completed', summary: 'Sobol · NSE · 3 parameters', startedAt: 'c', results: { method: 'sobol' } });
    expect(h.notices).toEqual(['success: Sensitivity analysis finished']);
  });

  it('brings the replaced job back when the analysis left no new result', () => {
    for (const [answer, stopping, notice] of [
      [null, false, 'info: Sensitivity analysis ended'],
      [latest('a', 'b'), true, 'info: Sensitivity analysis stopped'],
    ] as const) {
      const h = harness(finished);
      h.keeper.follow(64, latest('a', 'b'));
      h.set({ ...h.job()!, stopping });
      h.keeper.followEnded(answer);
      expect(h.job()).toBe(finished);
      expect(h.notices).toEqual([notice]);
    }
  });

  it('leaves an analysis started here alone and ignores an end it does not follow', async () => {
    const h = harness(null);
    const done = h.keeper.start(() => new Promise(() => undefined), { summary: 'Morris', estimatedRuns: 3 });
    h.keeper.follow(64, null);
    expect(h.job()).toMatchObject({ status: 'running', summary: 'Morris' });
    h.keeper.followEnded(latest('c', 'd'));
    expect(h.job()).toMatchObject({ status: 'running', summary: 'Morris' });
    expect(h.notices).toEqual([]);
    void done;
  });
});
