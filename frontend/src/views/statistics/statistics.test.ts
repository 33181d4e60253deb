import { describe, expect, it } from 'vitest';

import { analysisOf, ANALYSES, readinessMessage, type ReadinessInput, sourceLabel } from './analyses';
import { coverageRows, intervalAxis, intervalFigures, intervalSeries, labelUnit, trendSummary } from './answers';
import { returnPeriodTicks } from './charts';
import { answerCsv, csvCell } from './exportAnswer';
import { formatChance, formatLevel, formatListValue, formatParameter, formatSlope, histogram, humanKey, resultRows } from './format';
import { defaultStatisticsPrefs, mergeStatisticsPrefs } from './prefs';
import {
  blockLength,
  effectiveDistribution,
  frequencyProblem,
  frequencyRequest,
  isDated,
  peaksRequest,
  predictionLevels,
  readCount,
  returnPeriods,
  senLine,
  trendAggregation,
} from './requests';
import { sessionChoices, sessionLabel } from './sessions';
import { answerWithSeries, analysedName, exportFileName, extremesName, readsBothSeries, testedName } from './analysedSeries';
import { type AnalysisPair, customSource, defaultRole, pairRole, parsePastedValues, projectSource, readCatalogue, selectEntry, thinnedSourceNote } from './source';

describe('stored preferences', () => {
  it('gives the defaults for anything that is not an object', () => {
    for (const stored of [undefined, null, 'text', 42, [1, 2]]) expect(mergeStatisticsPrefs(stored)).toEqual(defaultStatisticsPrefs());
  });

  it('clamps the chart height, checks the keep share and the prediction source, and drops the old quantile', () => {
    const prefs = mergeStatisticsPrefs({
      chartHeight: 1000,
      glue: { keepFraction: '0.3', thresholdQuantile: '0.9', metric: 'KGE' },
      prediction: { source: 'calibration', lowerLevel: '0.1' },
    });
    expect(prefs.chartHeight).toBe(420);
    expect(prefs.glue).toEqual({ metric: 'KGE', keepFraction: '0.1' });
    expect(prefs.prediction).toEqual({ source: 'auto', lowerLevel: '0.1', upperLevel: '0.95' });
    expect(mergeStatisticsPrefs({ chartHeight: 20 }).chartHeight).toBe(180);
    expect(mergeStatisticsPrefs({ prediction: { source: 'bootstrap' } }).prediction.source).toBe('bootstrap');
    expect(mergeStatisticsPrefs({ glue: { keepFraction: '0.2' } }).glue.keepFraction).toBe('0.2');
  });

  it('merges each group field by field and keeps the default for a value of the wrong kind', () => {
    const prefs = mergeStatisticsPrefs({
      inputMode: 'custom',
      chartHeight: 'tall',
      frequency: { method: 'pot', waterYear: 'yes', returnPeriods: 10 },
      trends: { tests: ['pettitt', 3], alpha: '0.01' },
      uncertainty: 'not a group',
      extra: true,
    });
    expect(prefs.inputMode).toBe('custom');
    expect(prefs.chartHeight).toBe(280);
    expect(prefs.frequency).toEqual({ ...defaultStatisticsPrefs().frequency, method: 'pot' });
    expect(prefs.trends).toEqual({ tests: ['mann_kendall', 'sens_slope', 'pettitt'], alpha: '0.01', aggregation: 'annual_mean' });
    expect(prefs.uncertainty).toEqual(defaultStatisticsPrefs().uncertainty);
    expect(mergeStatisticsPrefs({ trends: { tests: [] } }).trends.tests).toEqual([]);
    expect(mergeStatisticsPrefs({ inputMode: 'other' }).inputMode).toBe('project');
    expect(prefs).not.toHaveProperty('extra');
  });
});

describe('data sources', () => {
  it('reads pasted numbers between stray commas, blanks and words, dated one year apart from 2000', () => {
    expect(parsePastedValues(',1,, 2 word\n3,\t4e1 0x1G -5 ')).toEqual([1, 2, 3, 40, -5]);
    const source = customSource('1,,2 , abc 3');
    expect(source).toEqual({ label: 'Custom data', values: [1, 2, 3], timestamps: ['2000-01-01', '2001-01-01', '2002-01-01'], pasted: true });
    expect(isDated(source.timestamps)).toBe(true);
    expect(customSource('').values).toEqual([]);
  });

  const answer = {
    series: [
      { id: 'hydro-0', label: 'hbv', values: [1, null, 3, 'x', 5], timestamps: ['2000-01-01', '2000-01-02', '2000-01-03'] },
      { id: 'hydro-1', label: 'hbv (observed)', values: [1, null, 3, 4], timestamps: ['a', 'b', 'c', 'd'] },
      { id: 'hydro-2', label: 'sim', values: [10, 20, null, 40], timestamps: ['a', 'b', 'c', 'd'] },
      { label: 'no id' },
    ],
    pairs: [
      { id: 'pair:hydro-1:hydro-2', observed_id: 'hydro-1', simulated_id: 'hydro-2', label: 'hbv (observed) vs sim', aligned_count: 2 },
      { id: 'pair:hydro-1:hydro-9', observed_id: 'hydro-1', simulated_id: 'hydro-9', label: 'gone', aligned_count: 2 },
    ],
  };

  it('aligns a chosen pair from its two series, so that a missing value never shifts a partner', () => {
    const catalogue = readCatalogue(answer);
    expect(catalogue.pairs.map((p) => p.id)).toEqual(['pair:hydro-1:hydro-2']);
    const pair = selectEntry(catalogue, { pairId: 'pair:hydro-1:hydro-2' });
    expect(pair).toMatchObject({ observed: [1, 4], simulated: [10, 40], timestamps: ['a', 'd'], alignedCount: 2 });
    expect(readCatalogue({ nothing: 1 })).toEqual({ pairs: [], series: [] });
  });

  it.each([
    [{ pairId: 'pair:hydro-1:hydro-2' }, 'pair:hydro-1:hydro-2'],
    [{ seriesId: 'hydro-1' }, 'hydro-1'],
    [{ pairId: 'gone', seriesId: 'hydro-0' }, 'hydro-0'],
    [{ pairId: 'gone' }, 'pair:hydro-1:hydro-2'],
    [{}, 'pair:hydro-1:hydro-2'],
  ])('selects %j as %s', (wanted, id) => {
    expect(selectEntry(readCatalogue(answer), wanted)?.id).toBe(id);
  });

  it('says when the series an analysis reads came thinned from a very large output', () => {
    const thinned = {
      series: [
        { id: 'hydro-0', label: 'obs', values: [1, 2, 3], timestamps: ['a', 'b', 'c'], thinned: true, full_count: 90 },
        { id: 'hydro-1', label: 'sim', values: [1, 2, 3], timestamps: ['a', 'b', 'c'] },
      ],
      pairs: [{ id: 'pair:hydro-0:hydro-1', observed_id: 'hydro-0', simulated_id: 'hydro-1', label: 'obs vs sim', aligned_count: 90 }],
    };
    const catalogue = readCatalogue(thinned);
    expect(catalogue.series.map((s) => s.fullCount)).toEqual([90, undefined]);
    const pair = selectEntry(catalogue, {});
    expect(thinnedSourceNote(pair)).toBe(
      'Showing 3 of the 90 points, each stretch’s highest and lowest kept. The analyses here read these points; the metrics on the Results page read them all.',
    );
    expect(thinnedSourceNote(pair, 'simulated')).toBeUndefined();
    expect(thinnedSourceNote(catalogue.series[0])).toContain('3 of the 90 points');
    expect(thinnedSourceNote(selectEntry(readCatalogue(answer), {}))).toBeUndefined();
    expect(thinnedSourceNote(undefined)).toBeUndefined();
  });

  it('falls back to the first series without pairs, and to nothing without either', () => {
    expect(selectEntry(readCatalogue({ series: answer.series }), {})?.id).toBe('hydro-0');
    expect(selectEntry(readCatalogue({}), {})).toBeUndefined();
  });

  it('gives a series its finite values with their timestamps, the position standing in for a missing one', () => {
    const catalogue = readCatalogue(answer);
    expect(projectSource(catalogue.series[0]!)).toEqual({ label: 'hbv', values: [1, 3, 5], timestamps: ['2000-01-01', '2000-01-03', '4'] });
  });

  it('analyses the observed record of a pair unless the simulation is asked for, named by its own series', () => {
    const catalogue = readCatalogue(answer);
    const pair = selectEntry(catalogue, {}) as AnalysisPair;
    // The whole observed record, not only the days the simulation covers as well.
    expect(projectSource(pair)).toEqual({ label: 'hbv (observed)', values: [1, 3, 4], timestamps: ['a', 'c', 'd'], role: 'observed' });
    expect(projectSource(pair, 'simulated')).toEqual({ label: 'sim', values: [10, 20, 40], timestamps: ['a', 'b', 'd'], role: 'simulated' });
    expect(pairRole(pair, 'simulated')).toBe('simulated');
    expect(pairRole(pair, 'nonsense')).toBe('observed');
  });

  it('falls back to the simulation only for a pair whose observed series holds no number', () => {
    const empty = { ...answer, series: answer.series.map((s) => (s.id === 'hydro-1' ? { ...s, values: [null, null] } : s)) };
    const pair = selectEntry(readCatalogue(empty), {}) as AnalysisPair;
    expect(defaultRole(pair)).toBe('simulated');
    expect(projectSource(pair).label).toBe('sim');
  });

  it('names the analysed series in the heading, the legends and the downloads; a fit analysis names the pair', () => {
    const catalogue = readCatalogue(answer);
    const pair = selectEntry(catalogue, {}) as AnalysisPair;
    const prefs = defaultStatisticsPrefs();
    const observed = projectSource(pair);
    expect(readsBothSeries(analysisOf('frequency'), pair, prefs)).toBe(false);
    expect(readsBothSeries(analysisOf('performance'), pair, prefs)).toBe(true);
    expect(readsBothSeries(analysisOf('uncertainty'), pair, prefs)).toBe(true);
    expect(readsBothSeries(analysisOf('uncertainty'), pair, { ...prefs, uncertainty: { ...prefs.uncertainty, mode: 'bootstrap' } })).toBe(false);
    expect(readsBothSeries(analysisOf('performance'), undefined, prefs)).toBe(false);
    expect(analysedName(observed, pair, false)).toBe('hbv (observed)');
    expect(analysedName(observed, pair, true)).toBe('hbv (observed) vs sim');
    expect(extremesName('hbv (observed) [m3/s]')).toBe('Extremes of hbv (observed) [m3/s]');
    expect(testedName('Annual maximum', 'sim')).toBe('Annual maximum of sim');
    expect(exportFileName('frequency-analysis', 'hbv (observed) [m3/s]')).toBe('frequency-analysis-hbv-observed-m3-s');
    expect(exportFileName('frequency-analysis', undefined)).toBe('frequency-analysis');
    expect(answerWithSeries({ count: 3 }, 'sim')).toEqual({ series: 'sim', count: 3 });
    expect(Object.keys(answerWithSeries({ count: 3 }, 'sim') as object)[0]).toBe('series');
    expect(answerCsv(answerWithSeries({ count: 3 }, 'sim'))).toBe('field,value\r\nseries,sim\r\ncount,3\r\n');
  });
});

describe('readiness', () => {
  const base: ReadinessInput = { mode: 'project', valueCount: 10, pairPoints: 10, hasSession: true };
  const id = (i: string) => analysisOf(i);
  it.each([
    ['glue', { mode: 'custom' }, 'GLUE requires project data. Switch to Project data or choose a different analysis.'],
    ['performance', { mode: 'custom', valueCount: 0 }, 'Performance summary requires project data. Switch to Project data or choose a different analysis.'],
    ['performance', { pairPoints: 1 }, 'Select an observed/simulated pair from project data.'],
    ['prediction', { pairPoints: 0 }, 'Select an observed/simulated pair from project data.'],
    ['parameter', { hasSession: false }, 'Select a calibration session from Calibration, then return here.'],
    ['frequency', { valueCount: 0 }, 'Select a project series with numeric values.'],
    ['uncertainty', { valueCount: 0, pairPoints: 0 }, 'Select a project series, or an observed/simulated pair.'],
    ['uncertainty', { mode: 'custom', valueCount: 0 }, 'Paste at least one valid numeric value.'],
    ['descriptive', { mode: 'custom', valueCount: 0, pairPoints: 0 }, 'Paste at least one valid numeric value.'],
    ['uncertainty', { valueCount: 0, pairPoints: 5 }, null],
    ['trends', { mode: 'custom', pairPoints: 0, hasSession: false }, null],
    ['glue', {}, null],
  ] as const)('%s with %j', (analysis, change, message) => {
    expect(readinessMessage(id(analysis), { ...base, ...change })).toBe(message);
  });

  it('names the source in the header and falls back to the first analysis', () => {
    expect(sourceLabel('custom', 12345, 'ignored')).toBe('12,345 pasted values');
    expect(sourceLabel('project', 3, 'hbv')).toBe('hbv');
    expect(sourceLabel('project', 0, undefined)).toBe('No project data selected');
    expect(analysisOf('nothing')).toBe(ANALYSES[0]);
    expect(ANALYSES.map((a) => a.shortLabel)).toEqual(['Frequency', 'Trends', 'Uncertainty', 'GLUE', 'Prediction', 'Parameters', 'Performance', 'Descriptive']);
  });
});

describe('request values', () => {
  it('reads return periods, with the standard ones when none is above 0', () => {
    expect(returnPeriods('10 2, 10, x')).toEqual([10, 2, 10]);
    for (const text of ['', 'none', '0, -3']) expect(returnPeriods(text)).toEqual([2, 5, 10, 25, 50, 100]);
  });

  it.each([
    ['0.1', '0.8', [0.7]],
    ['0.6', '0.9', [0.6, 0.9]],
    ['0.9', '0.9', [0.9]],
    ['0.9', '0.1', [0.9]],
    ['0.05', '0.95', [0.9]],
    ['x', '0.95', [0.9]],
    ['0', '1', [0.9]],
    ['0.4', '0.405', [0.01]],
    ['0.5', '0.75', [0.5, 0.75]],
  ])('quantiles %s and %s send %j', (lower, upper, levels) => {
    expect(predictionLevels(lower, upper)).toEqual(levels);
  });

  it('reads block lengths of at least 1 and counts of at least 0', () => {
    expect([blockLength('0'), blockLength('abc'), blockLength(''), blockLength('12'), blockLength('2.7'), blockLength('-4')]).toEqual([1, 1, 1, 12, 2, 1]);
    expect([readCount('1000'), readCount(' 250 '), readCount('-1'), readCount('lots')]).toEqual([1000, 250, undefined, undefined]);
  });

  const source = { values: [1, 2, 3], timestamps: ['2000-01-01', '2000-01-02', '2000-01-03'] };
  const options = {
    method: 'annual_maximum',
    distribution: 'gpd',
    waterYear: true,
    returnPeriods: '5 20',
    minSeparationDays: 'soon',
    minCompleteness: '75',
    threshold: '150',
  };

  it('sends the frequency body: a percentage as a fraction, the threshold only for peaks over threshold', () => {
    const body = JSON.parse(JSON.stringify(frequencyRequest('p1', source, options)));
    expect(body).toEqual({
      project_id: 'p1',
      dates: source.timestamps,
      values: source.values,
      method: 'annual_maximum',
      return_periods: [5, 20],
      water_year: true,
      distribution: 'auto',
      min_completeness: 0.75,
    });
    const pot = JSON.parse(JSON.stringify(peaksRequest(source, { ...options, method: 'pot', minSeparationDays: '3' })));
    expect(pot).toMatchObject({ method: 'pot', threshold: 150, min_separation_days: 3 });
    // Pasted values have one made-up date a year: none of their years is complete.
    expect(peaksRequest({ ...source, pasted: true }, options).min_completeness).toBe(0);
    expect(effectiveDistribution('pot', 'gpd')).toBe('gpd');
    expect(effectiveDistribution('annual_maximum', 'lp3')).toBe('lp3');
  });

  it('explains why the frequency panel cannot run', () => {
    expect(frequencyProblem(2, { method: 'annual_maximum', threshold: '' })).toBe('Select or enter at least 3 values.');
    expect(frequencyProblem(30, { method: 'pot', threshold: '  ' })).toBe('Set a flow threshold before previewing peaks-over-threshold.');
    expect(frequencyProblem(30, { method: 'pot', threshold: '150' })).toBeNull();
  });

  it('tests dated values by the stored aggregation and undated ones as given', () => {
    expect(trendAggregation(true, 'annual_max')).toBe('annual_max');
    expect(trendAggregation(true, '')).toBe('annual_mean');
    expect(trendAggregation(false, 'annual_max')).toBe('none');
    expect(isDated(['1', '2'])).toBe(false);
  });

  it('draws the Sen line from the first position, or by index when the positions do not fit', () => {
    expect(senLine(3, 2, 10, [1990, 1991, 1993])).toEqual([10, 12, 16]);
    expect(senLine(3, 2, 10, [0, 1])).toEqual([10, 12, 14]);
    expect(senLine(2, 2, 10, undefined)).toEqual([10, 12]);
  });
});

describe('formatting', () => {
  it.each([
    ['count', 12345, '12,345'],
    ['mean', 2.5, '2.5000'],
    ['name', 'GEV', 'GEV'],
    ['ok', true, 'Yes'],
    ['ok', false, 'No'],
    ['list', [], '—'],
    ['confidence_interval', [0.1, 0.25], '[0.1000, 0.2500]'],
    ['values', [1, 2, 3, 4, 5, 6, 7, 8, 9], '9 values'],
    ['values', [1, 2.5], '1.0000, 2.5000'],
    ['labels', ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'], '9 items'],
    ['labels', ['a', 'b', 'c', 'd', 'e', 'f', 'g'], 'a, b, c, d, e, f'],
    ['none', null, null],
  ])('%s = %j is written %j', (key, value, text) => {
    expect(formatListValue(key, value)).toBe(text);
  });

  it('lists the top-level values that are not objects, with readable keys', () => {
    expect(resultRows({ n_total: 10, likelihood_range: { min: 1 }, skip_me: 1, threshold: null, metric: 'NSE' }, ['skip_me'])).toEqual([
      { key: 'n_total', label: 'N total', value: '10' },
      { key: 'metric', label: 'Metric', value: 'NSE' },
    ]);
    expect(humanKey('return_level')).toBe('Return level');
  });

  it('bins values into 12 equal bins, the maximum in the last, equal values in bins of 1/12', () => {
    const bins = histogram([0, 12, 6, 5.999, 12]);
    expect(bins).toHaveLength(12);
    expect(bins[0]).toEqual({ lower: 0, upper: 1, count: 1 });
    expect(bins[5]!.count).toBe(1);
    expect(bins[6]!.count).toBe(1);
    expect(bins[11]!.count).toBe(2);
    const flat = histogram([3, 3, 3]);
    expect(flat[0]).toMatchObject({ lower: 3, count: 3 });
    expect(flat[0]!.upper).toBeCloseTo(3 + 1 / 12);
    expect(histogram([])).toEqual([]);
  });

  it.each([
    ['formatLevel', formatLevel, 1234.56, '1,235'],
    ['formatLevel', formatLevel, 123.456, '123.5'],
    ['formatLevel', formatLevel, 9.876, '9.88'],
    ['formatLevel', formatLevel, null, '—'],
    ['formatChance', formatChance, 0.5, '50%'],
    ['formatChance', formatChance, 0.02, '2.0%'],
    ['formatChance', formatChance, 0.002, '0.20%'],
    ['formatSlope', formatSlope, 0, '0'],
    ['formatSlope', formatSlope, 123.456, '123.5'],
    ['formatSlope', formatSlope, -1.23456, '-1.235'],
    ['formatSlope', formatSlope, 0.0123456, '0.0123'],
    ['formatParameter', formatParameter, 1234.4, '1.234e+3'],
    ['formatParameter', formatParameter, 0.0001234, '1.234e-4'],
    ['formatParameter', formatParameter, 0, '0.000'],
    ['formatParameter', formatParameter, 0.5, '0.5000'],
    ['formatParameter', formatParameter, Number.NaN, '—'],
  ] as const)('%s writes %s as %s', (_name, format, value, text) => {
    expect((format as (v: unknown) => string)(value)).toBe(text);
  });

  it('puts ticks only at the standard periods inside the periods shown', () => {
    expect(returnPeriodTicks([1.05, 3, 200])).toEqual([2, 5, 10, 20, 50, 100, 200]);
    expect(returnPeriodTicks([])).toEqual([]);
  });
});

describe('reading answers', () => {
  it('writes the trend summary line', () => {
    const answer = {
      mann_kendall: { significant: false },
      sens_slope: { slope: 0.01234, intercept: 1, slope_unit: 'per year' },
      series: { aggregation: 'annual_mean', count: 56 },
    };
    expect(trendSummary(answer, '0.05', 'annual_mean')).toBe("Sen's slope: 0.0123 per year — no significant trend at α = 0.05 (56 annual mean values).");
    expect(trendSummary({ sens_slope: { slope: 2, slope_unit: 'per time step' } }, '0.05', 'none')).toBe("Sen's slope: 2.000 per time step.");
    expect(trendSummary({ sens_slope: { slope: null } }, '0.05', 'none')).toBeNull();
    // The slope carries the series' unit when its label gives one.
    expect(trendSummary({ sens_slope: { slope: 0.5, slope_unit: 'per year' } }, '0.05', 'annual_mean', labelUnit('hbv (observed) [m3/s]'))).toBe("Sen's slope: 0.500 m3/s per year.");
    expect(labelUnit('Custom data')).toBeUndefined();
  });

  it('titles the interval card by the metric and level, and needs all three figures', () => {
    expect(intervalFigures({ point_estimate: 0.6, ci_lower: 0.5, ci_upper: 0.7, confidence_level: 0.95, metric: 'NSE' })).toEqual({
      title: 'NSE (95% CI) confidence interval',
      lower: 0.5,
      estimate: 0.6,
      upper: 0.7,
    });
    expect(intervalFigures({ lower_bound: 1, upper_bound: 3, bootstrap_mean: 2 })?.title).toBe('Estimate confidence interval');
    expect(intervalFigures({ ci_lower: null, ci_upper: 1, point_estimate: 0 })).toBeUndefined();
    const axis = intervalAxis(0, 10, 5);
    expect(axis.min).toBeCloseTo(-1.2);
    expect(axis.max).toBeCloseTo(11.2);
    expect(axis.ticks).toHaveLength(5);
    expect(intervalAxis(2, 2, 2).max).toBeGreaterThan(2);
  });

  it('reads the coverage of the first level and the bands of every level', () => {
    const answer = {
      flow_class_labels: ['Up to 10.0', 'Above 10.0'],
      coverage: { '0.9': { overall: 0.876, by_flow_class: [0.9, null] }, '0.5': { overall: 0.5 } },
      intervals: { '0.9': { lower: [1, 2, 3], upper: [4, 5, 6] }, median: [2, 3, 4] },
    };
    expect(coverageRows(answer)).toEqual([
      { label: 'All flows (target 90%)', share: '88%' },
      { label: 'Simulated Up to 10.0', share: '90%' },
      { label: 'Simulated Above 10.0', share: '—' },
    ]);
    expect(intervalSeries(answer.intervals, 2)).toEqual({ lines: [{ name: 'median', values: [2, 3] }], bands: [{ name: '0.9 band', lower: [1, 2], upper: [4, 5] }] });
  });

  it('labels calibration sessions by algorithm, date or id, and status', () => {
    expect(sessionLabel({ calibration_id: 'abcdef123456', algorithm: 'dds', status: 'completed' })).toBe('DDS · abcdef12 · completed');
    expect(sessionLabel({ calibration_id: 'abcdef123456' })).toBe('Calibration · abcdef12');
    const dated = sessionLabel({ calibration_id: 'x', algorithm: 'ostrich-sce', created_at: '2024-03-15T14:07:00Z', status: 'failed' });
    expect(dated).toMatch(/^Ostrich SCE-UA · .*Mar.* · failed$/);
    expect(sessionChoices([{ calibration_id: 'a' }, { calibration_id: 'a' }, { status: 'x' }]).map((c) => c.value)).toEqual(['a']);
  });
});

describe('CSV export', () => {
  it('writes one row per leaf under its path, quoting where needed', () => {
    const csv = answerCsv({ note: 'a, "quoted"\nline', count: 3, curve: [{ period: 2, value: 1.5 }], empty: [], nothing: null, nested: {} });
    expect(csv.split('\r\n')).toEqual([
      'field,value',
      'note,"a, ""quoted""\nline"',
      'count,3',
      'curve.0.period,2',
      'curve.0.value,1.5',
      'empty,',
      'nothing,',
      'nested,',
      '',
    ]);
    expect(answerCsv([1, 2])).toBe('field,value\r\n0,1\r\n1,2\r\n');
    expect(csvCell('plain')).toBe('plain');
  });
});
