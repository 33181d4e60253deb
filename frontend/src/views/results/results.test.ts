import { describe, expect, it } from 'vitest';

import type { FlowDurationAnswer, HydrographSeries, IntegrityAnswer, MetricsAnswer } from '../../api/results';
import { outputFileBlob } from '../../api/results';
import { readDateFormats } from '../../components/charts/chartFormat';
import { readChartStyle } from '../../components/charts/chartPrefs';
import { chartPalette } from '../../components/charts/chartStyle';
import { durationLines, zeroFlowNote, monthlyOption, niceCeiling, pairDuration, pairResiduals, scatterData, scatterOption } from './charts/analyses';
import { calibratedSubbasin, gaugeSeries, openingSelection, shownPair } from './gauges';
import { massBalanceTable } from './charts/AnalysisCharts';
import { catalogueOf, initialCustomSelection } from './charts/CustomChart';
import { ensimOutput, integrityNotices, lastRunRows, lastRunSummary, logLine, modelFilesCheck, noticeSignature } from './checks';
import { fileLines, tablePreview, textPreview } from './filePreview';
import { changesSummary } from './FitHistory';
import { needsChoice } from './FitTable';
import { seriesInRange } from './FitView';
import { clampRange, lastDays, lastSimulatedDay, openingPeriod, periodLabel, periodRange, rangeLabel, throughLastRow, yearChoices } from './periods';
import { buildRows, filterRows, thinRows, thresholdShare, transformColumn, transformedTitle } from './rows';
import { neverNegative } from './charts/timeSeries';
import { displayName, initialSelection, observedPartners, plottedSelection, reconcileSelection, refusalReason, selectionSummary, unitGroup } from './series';
import { elapsedWords, fromRaven, latestRunBanner, metricValue, observedFileApart, pairSummary, scoreDays, subbasinName, waterBalanceSummary } from './texts';
import { fitHeight } from './useChartHeight';
import { acceptViewState, chartTypeOfPreference, INITIAL_VIEW_STATE } from './viewState';

const series = (variable: string, role: string, unit = '', values: (number | null)[] = [1, 2, 3], timestamps?: string[]): HydrographSeries => ({
  variable,
  role,
  unit,
  source: 'Hydrographs.csv',
  timestamps: timestamps ?? values.map((_, i) => `2000-01-${String(i + 1).padStart(2, '0')}`),
  values,
});

const column = (values: (number | null)[]) => Float64Array.from(values, (v) => (v === null ? NaN : v));
const values = (c: Float64Array) => Array.from(c, (v) => (Number.isNaN(v) ? null : v));

describe('unit groups', () => {
  it.each([
    [{ variable: 'Sub1 [m3/s]', unit: 'm³/s' }, 'm³/s'],
    [{ variable: 'flow', unit: 'cms' }, 'm³/s'],
    [{ variable: 'RADIATION [MJ/m2/d]', unit: '' }, 'MJ/m²/d'],
    [{ variable: 'snowfall [mm/d SWE]', unit: 'mm/d SWE' }, 'mm SWE'],
    [{ variable: 'TEMP_AVE [°C]', unit: '' }, '°C'],
    [{ variable: 'temp', unit: 'degC' }, '°C'],
    [{ variable: 'precip [mm/day]', unit: 'mm/d' }, 'mm/d'],
    [{ variable: 'Soil Water[0] [mm]', unit: '' }, 'mm'],
    [{ variable: 'fraction', unit: 'none' }, '—'],
    [{ variable: 'Ponded [furlongs]', unit: '' }, 'furlongs'],
    [{ variable: 'counter', unit: '' }, 'Value'],
  ])('%o is in %s', (s, label) => expect(unitGroup(s).label).toBe(label));

  it('starts the value axis at zero for series that never go below it', () => {
    const line = (values: number[]) => ({ values: Float64Array.from(values) });
    expect(neverNegative([line([0, 3, NaN, 12])])).toBe(true);
    expect(neverNegative([line([1, 2]), line([-0.5])])).toBe(false);
    expect(neverNegative([line([NaN])])).toBe(false);
  });

  it('keeps a layer index in the name, so two soil layers never read alike', () => {
    expect(['Soil Water[0] [mm]', 'Soil Water[1]', 'Soil Water[2] [mm]', 'hbv [m3/s]'].map(displayName)).toEqual(['Soil Water[0]', 'Soil Water[1]', 'Soil Water[2]', 'hbv']);
  });

  it('reads a trailing unit off the name', () => {
    expect(displayName('Sub1 (observed) [m3/s]')).toBe('Sub1 (observed)');
    expect(displayName('[m3/s]')).toBe('[m3/s]');
  });
});

describe('the hydrograph series selection', () => {
  it('pairs each observed series with its simulated one by name, else with the one before it', () => {
    const named = (...variables: string[]) => variables.map((variable) => ({ variable }));
    expect(observedPartners(named('precip [mm/day]', 'Sub1 [m3/s]', 'Sub10 [m3/s]', 'Sub10 (observed) [m3/s]', 'Sub1 (observed) [m3/s]'))).toEqual([
      undefined, undefined, undefined, 'Sub10 [m3/s]', 'Sub1 [m3/s]',
    ]);
    expect(observedPartners([{ variable: 'Outlet' }, { variable: 'Gauge A', role: 'observed' }, { variable: 'x obs' }])).toEqual([undefined, 'Outlet', 'Outlet']);
    expect(observedPartners(named('Observed flow'))).toEqual([undefined]);
  });

  const precip = series('precip [mm/day]', 'forcing', 'mm/d');
  const sim = series('hbv [m3/s]', 'simulated', 'm³/s');
  const obs = series('hbv (observed) [m3/s]', 'observed', 'm³/s');
  const snow = series('Snow [mm]', 'other', 'mm');
  const temp = series('TEMP_AVE [C]', 'other', 'C');

  it('starts with the observed and flow-like series, else all but forcings, else all', () => {
    expect(initialSelection([precip, sim, obs])).toEqual(['hbv [m3/s]', 'hbv (observed) [m3/s]']);
    expect(initialSelection([precip, snow])).toEqual(['Snow [mm]']);
    expect(initialSelection([precip])).toEqual(['precip [mm/day]']);
  });

  it('drops vanished series and adds new flow-like ones after a reload', () => {
    const next = [sim, series('Sub2 [m3/s]', 'simulated', 'm³/s'), snow];
    expect(reconcileSelection(['hbv [m3/s]', 'hbv (observed) [m3/s]'], [precip, sim, obs], next)).toEqual(['hbv [m3/s]', 'Sub2 [m3/s]']);
  });

  it('refuses a second unit group without the second axis and a third one always', () => {
    expect(refusalReason(precip, [sim], false)).toBe('Requires same unit (m³/s). Enable “Compare on dual axis” to add mm/d.');
    expect(refusalReason(precip, [sim], true)).toBeUndefined();
    expect(refusalReason(temp, [sim, precip], true)).toBe('At most two unit groups can be plotted together.');
    expect(refusalReason(obs, [sim], false)).toBeUndefined();
  });

  it('summarises the selection and keeps only the first unit group without the second axis', () => {
    expect(selectionSummary([], false)).toBe('No series selected');
    expect(selectionSummary([sim, obs], false)).toBe('2 series · m³/s');
    expect(selectionSummary([sim, precip], true)).toBe('2 series · m³/s + mm/d (dual axis)');
    expect(selectionSummary([sim, precip, snow], false)).toBe('3 series · m³/s, mm/d, mm');
    const cut = plottedSelection([sim, precip, obs], false);
    expect(cut.shown.map((s) => s.series.variable)).toEqual(['hbv [m3/s]', 'hbv (observed) [m3/s]']);
    expect(cut.note).toBe('Showing the first unit group only. Enable dual axis to compare mixed units.');
    const dual = plottedSelection([sim, precip], true);
    expect(dual.shown.map((s) => s.axis)).toEqual([0, 1]);
    expect(dual.note).toBeUndefined();
  });
});

describe('chart rows', () => {
  it('has one row per step up to the shortest series, values finite or missing', () => {
    const table = buildRows([series('a', 'simulated', '', [1, null, 3, 4]), series('b', 'observed', '', [Number.POSITIVE_INFINITY, 5, 6])]);
    expect(table.dates).toEqual(['2000-01-01', '2000-01-02', '2000-01-03']);
    expect(values(table.columns[0]!)).toEqual([1, null, 3]);
    expect(values(table.columns[1]!)).toEqual([null, 5, 6]);
    expect(table.times[0]).toBe(Date.UTC(2000, 0, 1));
  });

  it('filters by date with both ends included, reading undated stamps by their first ten characters', () => {
    const table = buildRows([series('a', 'simulated', '', [1, 2, 3, 4], ['2000-01-01 00:00:00', '2000-01-02 12:00:00', '2000-01-03', 'step 4 of 4'])]);
    expect(table.dates).toEqual(['2000-01-01', '2000-01-02', '2000-01-03', 'step 4 of ']);
    expect(Number.isNaN(table.times[3]!)).toBe(true);
    expect(values(filterRows(table, { min: '2000-01-02', max: '2000-01-03' }).columns[0]!)).toEqual([2, 3]);
  });

  it.each([
    ['cumulative', [null, 2, null, 3, 1], [null, 2, 2, 5, 6]],
    ['rate', [1, 4, null, 6, 5], [null, 3, null, null, -1]],
    ['moving-average', [2, null, 4, 6, null], [2, 2, 4, 5, 6]],
    ['raw', [1, null, 2], [1, null, 2]],
  ] as const)('%s', (transform, input, expected) => {
    expect(values(transformColumn(column([...input]), transform, 2))).toEqual(expected);
  });

  it('gives the moving average nothing when its window holds no number', () => {
    expect(values(transformColumn(column([null, null, 3]), 'moving-average', 1))).toEqual([null, null, 3]);
    expect(transformedTitle('m³/s', 'moving-average', 7)).toBe('m³/s (MA-7)');
    expect(transformedTitle('m³/s', 'rate', 7)).toBe('Δ m³/s');
    expect(transformedTitle('mm', 'cumulative', 7)).toBe('Σ mm');
  });

  it('counts the threshold share of the values above and below, equal ones in neither', () => {
    expect(thresholdShare(column([1, 2, 3, 4, null]), 3)).toEqual({ above: 25, below: 50 });
    expect(thresholdShare(column([null]), 3)).toBeUndefined();
  });
});

describe('row thinning', () => {
  it('keeps short data whole', () => {
    expect(thinRows([column([1, 2, 3])], 3, 1500)).toEqual([0, 1, 2]);
  });

  it('keeps each bucket\'s first row, its extremes per column and the last row, within the limit', () => {
    const n = 36_525;
    const columns = Array.from({ length: 40 }, (_, k) => Float64Array.from({ length: n }, (_, i) => (i % 13 === 0 && k % 2 ? NaN : Math.sin(i / 58 + k) * 10 + k)));
    const kept = thinRows(columns, n, 1500);
    expect(kept.length).toBeLessThanOrEqual(1500);
    expect(kept[0]).toBe(0);
    expect(kept[kept.length - 1]).toBe(n - 1);
    expect([...kept].sort((a, b) => a - b)).toEqual(kept);
    // The largest value of every column survives.
    for (const c of columns) {
      let top = 0;
      for (let i = 0; i < n; i += 1) if (c[i]! > c[top]!) top = i;
      expect(kept).toContain(top);
    }
  });

  it('ignores a column that is missing on every sampled row and buckets by the numeric ones only', () => {
    const n = 3000;
    const flat = Float64Array.from({ length: n }, () => NaN);
    const ramp = Float64Array.from({ length: n }, (_, i) => (i === 1700 ? 1e6 : i));
    // One numeric column: buckets of ceil(3000 / floor(1500 / 3)) = 6 rows.
    const kept = thinRows([flat, ramp], n, 1500);
    expect(kept.slice(0, 4)).toEqual([0, 5, 6, 11]);
    expect(kept).toContain(1700);
  });
});

describe('dates and evaluation periods', () => {
  const periods = [
    { name: 'CAL', start: '1955-01-01', end: '1979-12-31' },
    { name: 'VAL', start: '1980-01-01', end: '2010-12-31' },
  ];

  // The scenario views say a run ending on a row stamped 2004-09-30 00:00 last simulated the
  // 29th: the hydrograph's menu says the same day.
  it.each([
    [['2000-10-01 00:00:00', '2004-09-30 00:00:00'], '2004-09-29'],
    [['2000-10-01', '2004-09-30'], '2004-09-29'],
    [['2004-09-29 00:00:00', '2004-09-29 12:00:00'], '2004-09-29'],
    [['2004-09-30 00:00:00'], '2004-09-30'],
    [[], ''],
  ])('the last simulated day of %j is %s', (stamps, day) => {
    expect(lastSimulatedDay(stamps)).toBe(day);
  });

  it('keeps the last row in a range that reaches the last simulated day', () => {
    expect(throughLastRow({ min: '2001-01-01', max: '2004-09-29' }, '2004-09-29', '2004-09-30')).toEqual({ min: '2001-01-01', max: '2004-09-30' });
    expect(throughLastRow({ min: '2001-01-01', max: '2003-12-31' }, '2004-09-29', '2004-09-30')).toEqual({ min: '2001-01-01', max: '2003-12-31' });
  });

  it('opens on the calibration period, else the first', () => {
    expect(openingPeriod(periods)).toBe('CAL');
    expect(openingPeriod([{ name: 'VALIDATION', start: '2001-01-01', end: '2001-12-31' }, { name: 'calibration', start: '1990-01-01', end: '1999-12-31' }])).toBe('calibration');
    expect(openingPeriod([{ name: 'VALIDATION', start: '2001-01-01', end: '2001-12-31' }])).toBe('VALIDATION');
    expect(openingPeriod([])).toBe('all');
  });

  it('labels periods and ranges', () => {
    expect(periodLabel({ name: 'CALIBRATION', start: '1955-01-01', end: '1979-12-31' })).toBe('Calibration (1955–1979)');
    expect(periodLabel({ name: 'VAL', start: '2001-01-01', end: '2001-12-31' })).toBe('Val (2001)');
    expect(rangeLabel(undefined, '1954-01-01', '2010-12-31')).toBe('Whole run');
    expect(rangeLabel({ min: '2001-02-03', max: '2001-03-09' }, '1954-01-01', '2010-12-31')).toBe('3 Feb – 9 Mar 2001');
    expect(rangeLabel({ min: '2001-02-03', max: '2003-03-09' }, '1954-01-01', '2010-12-31')).toBe('3 Feb 2001 – 9 Mar 2003');
    expect(rangeLabel({ min: '1950-01-01', max: '2020-01-01' }, '1954-01-01', '2010-12-31')).toBe('Whole run');
  });

  it('clamps ranges and periods into the data', () => {
    expect(clampRange({ min: '1900-01-01', max: '1960-01-01' }, '1954-01-01', '2010-12-31')).toEqual({ min: '1954-01-01', max: '1960-01-01' });
    expect(clampRange({ min: '2012-01-01', max: '2011-01-01' }, '1954-01-01', '2010-12-31')).toEqual({ min: '2010-12-31', max: '2010-12-31' });
    expect(periodRange(periods, 'VAL', '1954-01-01', '2005-06-30')).toEqual({ min: '1980-01-01', max: '2005-06-30' });
    expect(periodRange(periods, 'NONE', '1954-01-01', '2005-06-30')).toBeUndefined();
    expect(lastDays('1954-01-01', '2010-12-31', 30)).toEqual({ min: '2010-12-01', max: '2010-12-31' });
  });

  it('offers one button per year for 2 to 24 years', () => {
    expect(yearChoices('2000-01-01', '2002-06-01')).toEqual([2000, 2001, 2002]);
    expect(yearChoices('2000-01-01', '2000-12-31')).toEqual([]);
    expect(yearChoices('1954-01-01', '2010-12-31')).toEqual([]);
  });

  it('cuts the fit view\'s series to a period', () => {
    const [cut] = seriesInRange([series('a', 'observed', '', [1, 2, 3, 4])], { min: '2000-01-02', max: '2000-01-03' });
    expect(cut!.values).toEqual([2, 3]);
    expect(cut!.timestamps).toEqual(['2000-01-02', '2000-01-03']);
  });
});

describe('analysis charts', () => {
  it('gives each duration curve its own exceedance and leaves out flows that are not positive', () => {
    const answer: FlowDurationAnswer = { single_series: false, exceedance_prob: [0.25, 0.5, 0.75, 1], observed_flow: [9, 4], simulated_flow: [8, 3, 1, 0], flows: [9, 4] };
    const [observed, simulated] = durationLines(answer, true);
    expect(observed).toEqual({ name: 'Observed', observed: true, points: [[50, 9], [100, 4]], zeroShare: 0 });
    expect(simulated).toEqual({ name: 'Simulated', observed: false, points: [[25, 8], [50, 3], [75, 1]], zeroShare: 0.25 });
    // The zero flows left out are said, as a share of the line's values.
    expect(zeroFlowNote([observed!, simulated!])).toBe('Simulated is zero on 25.0 % of its values: a logarithmic axis cannot draw zero, so the curve ends where those values begin.');
    expect(zeroFlowNote([observed!])).toBeNull();
    expect(durationLines(answer, false).map((l) => l.name)).toEqual(['Series A', 'Series B']);
    // A model of several gauges names the gauge the curves are of.
    expect(durationLines(answer, true, 'Sub43').map((l) => l.name)).toEqual(['Sub43 observed', 'Sub43 simulated']);
    expect(durationLines({ single_series: true, exceedance_prob: [0.5, 1], flows: [2, 1], observed_flow: null, simulated_flow: null }, true)[0]!.name).toBe('Flow');
  });

  it('draws one gauge\'s curves from its own series, each its values largest first', () => {
    const answer = pairDuration(series('o', 'observed', '', [2, null, 5, 1]), series('s', 'simulated', '', [4, 3, 6, 0, 1]));
    expect(answer.observed_flow).toEqual([5, 2, 1]);
    expect(answer.simulated_flow).toEqual([6, 4, 3, 1, 0]);
    expect(durationLines(answer, true, 'Sub36')[0]).toEqual({ name: 'Sub36 observed', observed: true, points: [[33.3, 5], [66.7, 2], [100, 1]], zeroShare: 0 });
  });

  it('pairs the first observed and simulated series by position, guessing roles from the first two series', () => {
    const data = scatterData([series('p', 'forcing'), series('s', 'simulated', '', [1, null, 3]), series('o', 'observed', '', [2, 5, null])]);
    expect(data).toEqual({ points: [[2, 1]], inferred: false });
    const guessed = scatterData([series('a', 'other', '', [1, 2]), series('b', 'other', '', [3, 4])]);
    expect(guessed.inferred).toBe(true);
    expect(guessed.points).toEqual([[1, 3], [2, 4]]);
    expect(niceCeiling(437)).toBe(500);
    expect(niceCeiling(0.18)).toBe(0.2);
    expect(niceCeiling(2.1)).toBe(2.5);
  });

  it('draws the mass-balance error from the first component holding "mb error"', () => {
    const table = massBalanceTable({
      timestamps: ['2000-01-01', '2000-01-02'],
      components: { 'Total [mm]': { values: [1, 2], mean: 1.5, min: 1, max: 2, final: 2 }, ' MB Error [mm]': { values: [0, 0.5], mean: 0.25, min: 0, max: 0.5, final: 0.5 } },
      closure: null,
    });
    expect(values(table!.columns[0]!)).toEqual([0, 0.5]);
    expect(massBalanceTable({ timestamps: [], components: {}, closure: null })).toBeUndefined();
  });

  it('builds the custom chart\'s catalogue from the hydrographs and picks its first series', () => {
    const catalogue = catalogueOf(undefined, [series('precip [mm/day]', 'forcing', 'mm/d'), series('s [m3/s]', 'simulated', 'm³/s'), series('o [m3/s]', 'observed', 'm³/s')]);
    expect(catalogue.groups).toEqual({ hydrology: ['hydro-1', 'hydro-2'], storage: [], forcing: [], other: ['hydro-0'] });
    expect(initialCustomSelection(catalogue)).toEqual(['hydro-1', 'hydro-2']);
    const onlyForcing = catalogueOf(undefined, [series('precip [mm/day]', 'forcing', 'mm/d'), series('Snow [mm]', 'other', 'mm')]);
    expect(initialCustomSelection(onlyForcing)).toEqual(['hydro-1']);
  });
});

describe('texts of the results page', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');

  it('writes the banner of a failed or cancelled latest run', () => {
    const earlier = { status: 'completed', completed_at: '2026-03-10T09:00:00Z' };
    expect(latestRunBanner([{ status: 'failed' }, earlier], true, now)).toBe('The latest run failed, so these results are from the last successful run (3 hours ago).');
    expect(latestRunBanner([{ status: 'cancelled' }], true, now)).toBe('The latest run was cancelled, so these results are from an earlier run.');
    expect(latestRunBanner([{ status: 'failed' }], false, now)).toBe('The latest run failed. Open Run for the first Raven ERROR.');
    expect(latestRunBanner([{ status: 'completed' }], true, now)).toBeUndefined();
    expect(latestRunBanner([], true, now)).toBeUndefined();
    expect(elapsedWords('2026-03-09T12:00:00Z', now)).toBe('1 day');
  });

  const metric = (name: string, value: number | null) => ({ name, value });
  const pair = (id: string, subbasin: string, metrics: { name: string; value: number | null }[]) =>
    ({ pair_id: id, subbasin_id: subbasin, label: '', observed_label: 'o', simulated_label: 's', simulated_column: `Sub${subbasin} [m3/s]`, available: true, metrics, pairing_source: 'auto', aligned_count: 5, nash_sutcliffe: null, rmse: null });

  it('summarises the first pair on the chart card', () => {
    const answer = { pair_metrics: [pair('obs-sim-0', '1', [metric('NSE', 0.6083), metric('KGE', null), metric('PBIAS', -37.49)]), pair('obs-sim-1', 'x', [])] } as unknown as MetricsAnswer;
    expect(pairSummary(answer)).toBe('Subbasin 1: NSE 0.608 · PBIAS -37.5% · 1 more in Fit');
    // A subbasin Raven heads by its name is called so, as the legend calls its line.
    expect(subbasinName({ subbasin_id: '43', simulated_column: 'Rainy [m3/s]' })).toBe('Rainy');
    expect(subbasinName({ subbasin_id: '43', simulated_column: 'Sub43 [m3/s]' })).toBe('Subbasin 43');
    expect(pairSummary({ pair_metrics: [pair('p', 'Upper Salmon', [])] } as unknown as MetricsAnswer)).toBe('Upper Salmon: ');
    expect(pairSummary({ pair_metrics: [] } as unknown as MetricsAnswer)).toBeUndefined();
  });

  it('opens the hydrograph of many gauges on the one its header names', () => {
    const gauge = (id: string, subbasin: string) => ({ ...pair(id, subbasin, [metric('NSE', 0.5)]), observed_label: `Sub${subbasin} (observed) [m3/s]`, simulated_label: `Sub${subbasin} [m3/s]`, simulated_column: `Sub${subbasin} [m3/s]` });
    const answer = { default_pair_id: 'b', pair_metrics: [gauge('a', '36'), gauge('b', '43'), { ...gauge('c', '50'), available: false }] } as unknown as MetricsAnswer;
    const flows = ['36', '43', '50'].flatMap((n) => [series(`Sub${n} [m3/s]`, 'simulated'), series(`Sub${n} (observed) [m3/s]`, 'observed')]);
    // The calibrated gauge, else the first scored one; a chosen one wins; one without scores is never shown.
    expect(shownPair(answer, null)!.pair_id).toBe('b');
    expect(shownPair({ ...answer, default_pair_id: null }, null)!.pair_id).toBe('a');
    expect(shownPair(answer, 'a')!.pair_id).toBe('a');
    expect(shownPair(answer, 'c')!.pair_id).toBe('b');
    // The gauge the model was calibrated on comes before the server's default.
    expect(shownPair(answer, null, '36')!.pair_id).toBe('a');
    expect(shownPair(answer, 'b', '36')!.pair_id).toBe('b');
    const session = (subbasin: string, applied: boolean) => ({ gauge: { subbasin_id: subbasin, label: '' }, parameters_applied: applied });
    expect(calibratedSubbasin([session('43', false), session('36', true)])).toBe('36');
    expect(calibratedSubbasin([session('43', false), { gauge: null }])).toBe('43');
    expect(calibratedSubbasin([])).toBeNull();
    expect(openingSelection(flows, shownPair(answer, null))).toEqual(['Sub43 (observed) [m3/s]', 'Sub43 [m3/s]']);
    expect(pairSummary(answer, shownPair(answer, null))).toBe('Subbasin 43: NSE 0.500 · 2 more in Fit');
    // Without scores every flow series is drawn.
    expect(openingSelection(flows, undefined)).toHaveLength(6);
  });

  it("draws the scatter, the residuals and the monthly bias of the gauge shown, and names it on their axes", () => {
    const gauge = (id: string, subbasin: string) => ({ ...pair(id, subbasin, []), observed_label: `Sub${subbasin} (observed) [m3/s]`, simulated_column: `Sub${subbasin} [m3/s]` });
    const flows = [
      series('Sub36 [m3/s]', 'simulated', '', [1, 2]),
      series('Sub36 (observed) [m3/s]', 'observed', '', [3, 4]),
      series('Sub43 [m3/s]', 'simulated', '', [5, 6]),
      series('Sub43 (observed) [m3/s]', 'observed', '', [7, 8]),
    ];
    const ctx = { palette: chartPalette(), style: readChartStyle({}), formats: readDateFormats({}) };
    const axisNames = (option: Record<string, unknown>) => [option.xAxis, option.yAxis].map((a) => (a as { name?: string }).name);
    const shown = gaugeSeries(flows, gauge('b', '43') as unknown as MetricsAnswer['pair_metrics'][number]);
    expect(scatterData(shown).points).toEqual([[7, 5], [8, 6]]);
    expect(axisNames(scatterOption(ctx, scatterData(shown), 'm³/s', '#123456', 'Subbasin 43'))).toEqual(['Subbasin 43 observed (m³/s)', 'Subbasin 43 simulated (m³/s)']);
    expect(axisNames(scatterOption(ctx, scatterData(shown), 'm³/s', '#123456'))).toEqual(['Observed (m³/s)', 'Simulated (m³/s)']);
    // No gauge known: every series, the first pair drawn.
    expect(scatterData(gaugeSeries(flows, undefined)).points).toEqual([[3, 1], [4, 2]]);
    // Residuals on the steps both series have a value, simulated minus observed.
    expect(pairResiduals(series('o', 'observed', '', [2, null, 5, 1]), series('s', 'simulated', '', [4, 3, Number.NaN, 0]))).toEqual({ timestamps: ['2000-01-01', '2000-01-04'], values: [2, -1] });
    const months = [{ month: 1, observed_mean: 2, simulated_mean: 3, pbias: 50, n: 31 }];
    expect(axisNames(monthlyOption(ctx, months, '#123456', 'Subbasin 43'))[1]).toBe('Subbasin 43 PBIAS (%)');
    expect(axisNames(monthlyOption(ctx, months, '#123456'))[1]).toBe('PBIAS (%)');
  });

  it('finds a metric by its own key before one that merely contains it', () => {
    const list = [metric('LOG_NSE', -2), metric('NSE', 0.6), metric('R²', 0.7), metric('peak-error', 12)];
    expect(metricValue(list, 'NSE')).toBe(0.6);
    expect(metricValue(list, 'R2')).toBe(0.7);
    expect(metricValue(list, 'PEAK_ERROR')).toBe(12);
    expect(metricValue([metric('LOG_NSE', -2)], 'NSE')).toBe(-2);
    expect(metricValue([metric('NSE', null)], 'NSE')).toBeUndefined();
  });

  it("tells Raven's own scores from the computed ones", () => {
    const list = [{ ...metric('NSE', 0.6), source: 'raven' }, { ...metric('KGE', 0.5), source: 'computed' }, metric('LOG_NSE', -2)];
    expect(fromRaven(list, 'NSE')).toBe(true);
    expect(fromRaven(list, 'KGE')).toBe(false);
    expect(fromRaven(list, 'LOG_NSE')).toBe(false);
    expect(fromRaven(undefined, 'NSE')).toBe(false);
  });

  it('writes the water-balance summary from the finite closure terms', () => {
    const closure = { mb_error_final: 6.0e-10, storage_delta: 151.654, cum_inputs_final: 37082, cum_outflow_final: null, cum_losses_final: 29471.6 };
    expect(waterBalanceSummary({ timestamps: [], components: {}, closure })).toBe("Raven's MB error (on its Total storage) 6.0e-10 mm · Δstorage 152 mm · Cum. in 37082 mm · ET 29472 mm");
    expect(waterBalanceSummary(undefined)).toBe('');
    // A glaciated run's loss of ice is a term of its own beside the stores'.
    expect(waterBalanceSummary({ timestamps: [], components: {}, closure: { storage_delta: -21.9, glacier_ice_delta: -5219, cum_inputs_final: 90000 } })).toBe(
      'Δstorage -21.9 mm · Δglacier ice -5219 mm · Cum. in 90000 mm',
    );
    // The one error the reports give, with its sign, its share of the inputs and the verdict.
    const error = { mm: -0.544, percent: -0.0930082, closes: true, tolerance_percent: 0.1, source: 'raven' as const, uncounted_start: 0.759, uncounted_end: 0.683 };
    expect(waterBalanceSummary({ timestamps: [], components: {}, closure: { mb_error_final: -0.544 }, error })).toBe("Raven's MB error (on its Total storage) -0.54 mm (-0.093 % of inputs)");
    expect(waterBalanceSummary({ timestamps: [], components: {}, closure: {}, error: { ...error, mm: -6.2, percent: -0.106, closes: false, source: 'stores' } })).toBe(
      'Balance error -6.2 mm (-0.11 % of inputs, above 0.1 %)',
    );
    // A model without a glacier leaves the term out, though Raven writes its column of zeros.
    const noIce = { storage_delta: -21.9, glacier_ice_initial: 0, glacier_ice_final: 0, glacier_ice_delta: 0, cum_inputs_final: 90000 };
    expect(waterBalanceSummary({ timestamps: [], components: {}, closure: noIce })).toBe('Δstorage -21.9 mm · Cum. in 90000 mm');
  });

  it('summarises parameter changes', () => {
    const change = (name: string) => ({ name, class_name: 'HRU', from_value: 1, to_value: 1.25 });
    expect(changesSummary([])).toBe('No changes');
    expect(changesSummary([change('A')])).toBe('A (HRU) 1→1.25');
    expect(changesSummary(['A', 'B', 'C', 'D', 'E'].map(change))).toBe('A (HRU) 1→1.25, B (HRU) 1→1.25, C (HRU) 1→1.25 +2 more');
    expect(changesSummary([{ name: 'RAINSNOW_TEMP', class_name: null, from_value: 0.5, to_value: 1.5, file: 'params/snow.rvp' }])).toBe(
      'RAINSNOW_TEMP 0.5→1.5 in params/snow.rvp',
    );
    expect(needsChoice('Select a simulated hydrograph column for this observation.')).toBe(true);
    expect(needsChoice('Observation has fewer than 2 values.')).toBe(false);
  });
});

describe('file preview', () => {
  it('shows the first 2500 of 3000 lines, numbered, with the truncation note', () => {
    const text = Array.from({ length: 3000 }, (_, i) => `line ${i + 1}`).join('\n') + '\n';
    const preview = textPreview(text);
    expect(preview).toMatchObject({ total: 3000, numbered: true, truncated: true });
    expect(preview.lines).toHaveLength(2500);
    expect(textPreview(Array.from({ length: 5001 }, () => 'x').join('\r\n')).numbered).toBe(false);
    expect(fileLines('')).toEqual([]);
  });

  it('shows 200 of 500 rows of a CSV, with blank headers named', () => {
    const csv = ['', 'date, ,flow', ...Array.from({ length: 500 }, (_, i) => `2000-01-${i}, x , ${i}`)].join('\n');
    const table = tablePreview(csv, 'Hydrographs.csv');
    expect(table.headers).toEqual(['date', 'Column 2', 'flow']);
    expect(table.rows).toHaveLength(200);
    expect(table.rows[0]).toEqual(['2000-01-0', 'x', '0']);
    expect(table.total).toBe(500);
    expect(tablePreview('a\tb\n1\t2\n', 'x.tsv').rows).toEqual([['1', '2']]);
    expect(tablePreview('only a header\n', 'x.csv').rows).toEqual([]);
  });

  it('downloads the file\'s own text under a type of its ending', async () => {
    const blob = outputFileBlob({ filename: 'Diagnostics.csv', content: 'a,b\n1,2\n' });
    expect(blob.type).toBe('text/csv;charset=utf-8');
    expect(await blob.text()).toBe('a,b\n1,2\n');
    expect(outputFileBlob({ filename: 'Raven_errors.txt', content: '' }).type).toBe('text/plain;charset=utf-8');
  });
});

describe('diagnostics checklist', () => {
  const integrity = (over: Partial<IntegrityAnswer>): IntegrityAnswer => ({
    project_id: 'p',
    output_dir_exists: true,
    output_dir: '/out',
    hydrographs_file: null,
    hydrograph_series_count: 0,
    diagnostics_file: null,
    raven_errors_file: 'Raven_errors.txt',
    raven_errors_present: true,
    output_file_count: 1,
    output_files: ['Raven_errors.txt'],
    issues: [],
    warnings: [],
    ready: false,
    ...over,
  });
  const ravenIssue = {
    severity: 'error',
    source: 'raven_errors',
    message: 'Raven_errors.txt: 2 errors, 2 advisories',
    file: 'Raven_errors.txt',
    preview: [
      { severity: 'error', message: 'ERROR    : ParseMainInputFile: Unrecognized PET calculation method' },
      { severity: 'advisory', message: 'ADVISORY : The required parameter RAIN_ICEPT_PCT was autogenerated' },
    ],
  };

  it('shows Raven\'s log counting errors as an error notice with its lines tagged, and says when output discovery is incomplete', () => {
    const [notice] = integrityNotices(integrity({ issues: [ravenIssue], warnings: [ravenIssue.message] }));
    expect(notice).toMatchObject({ severity: 'error', message: 'Raven_errors.txt: 2 errors, 2 advisories', file: 'Raven_errors.txt' });
    expect(notice!.preview[0]).toEqual({ tag: 'error', text: 'ParseMainInputFile: Unrecognized PET calculation method' });
    expect(integrityNotices(integrity({}))).toEqual([{ severity: 'warning', message: 'Results output discovery is incomplete.', preview: [] }]);
    expect(integrityNotices(integrity({ ready: true, raven_errors_file: null }))).toEqual([]);
    const other = { severity: 'error', source: 'integrity', message: 'Hydrographs.csv cannot be read' };
    expect(integrityNotices(integrity({ issues: [ravenIssue, other], warnings: [ravenIssue.message] })).map((n) => n.message)).toEqual(['Hydrographs.csv cannot be read']);
    expect(noticeSignature([notice!])).not.toBe(noticeSignature([]));
    const warned = { ...ravenIssue, severity: 'warning', message: 'Raven_errors.txt: 1 warning' };
    expect(integrityNotices(integrity({ issues: [warned], warnings: [warned.message] }))[0]!.severity).toBe('warning');
    expect(logLine({ severity: 'unknown', message: 'Exiting Gracefully' })).toEqual({ tag: 'unknown', text: 'Exiting Gracefully' });
  });

  it('turns the diagnosis of a broken run into failed rows with Raven\'s error', () => {
    const diagnosis = {
      raven_log: { message: 'Raven_errors.txt: 2 errors, 2 advisories', error_count: 2, warning_count: 0, advisory_count: 2, first_error: 'ERROR : x' },
      hydrograph_analysis: { has_negative_flows: false, has_nan_values: false },
      water_balance_analysis: { has_negative_storage: false, balance_error: null },
      numerical_stability: { has_non_finite_values: false },
      findings: ['Raven: ERROR    : ParseMainInputFile: Unrecognized PET calculation method', 'No hydrograph output was found. Run the model first.'],
    };
    const rows = lastRunRows(diagnosis, integrity({}))!;
    expect(rows[0]).toEqual({
      id: 'raven-log',
      state: 'failed',
      title: 'Raven reported 2 errors',
      detail: "2 advisories as well. Each one is listed in the console's Problems tab.",
      logFile: 'Raven_errors.txt',
    });
    expect(rows.find((r) => r.id === 'water-balance')).toMatchObject({ state: 'not-checked', title: 'Water balance not checked' });
    expect(rows.slice(-2).map((r) => [r.state, r.title])).toEqual([
      ['warning', 'Raven: ERROR    : ParseMainInputFile: Unrecognized PET calculation method'],
      ['warning', 'No hydrograph output was found. Run the model first.'],
    ]);
    expect(lastRunSummary(rows)).toBe('3 checks need attention. 1 check had no output to read.');
  });

  it('after a run that stopped early, leaves the output checks not checked and counts errors as errors', () => {
    const failed = {
      raven_log: { error_count: 3, warning_count: 0, advisory_count: 0, first_error: 'ERROR : USE_DATA is specified as the means of generating PET' },
      hydrograph_analysis: { has_negative_flows: false, has_nan_values: false },
      water_balance_analysis: { has_negative_storage: false, balance_error: null },
      numerical_stability: { has_non_finite_values: false },
      tolvane_qa: { errors: ['Raven: ERROR : USE_DATA is specified as the means of generating PET', 'No hydrograph output was found.'], warnings: [] },
      findings: ['Raven: ERROR : USE_DATA is specified as the means of generating PET', 'No hydrograph output was found.'],
      checked: { run_failed: true, hydrographs: false, storage: false, numbers: false },
    };
    const rows = lastRunRows(failed, integrity({}))!;
    expect(rows.map((r) => [r.id, r.state])).toEqual([
      ['raven-log', 'failed'],
      ['negative-flows', 'not-checked'],
      ['missing-values', 'not-checked'],
      ['storage', 'not-checked'],
      ['water-balance', 'not-checked'],
      ['numbers', 'not-checked'],
      ['finding-0', 'failed'],
      ['finding-1', 'failed'],
    ]);
    expect(rows[1]).toMatchObject({ title: 'Negative flows not checked', detail: 'The run stopped before Raven wrote its hydrograph file.' });
    expect(rows.some((r) => r.state === 'passed')).toBe(false);
    expect(lastRunSummary(rows)).toBe('3 checks need attention. 5 checks had no output to read.');
    // Hydrographs without storage output: the flows are checked, the storage is not.
    const partial = lastRunRows({ ...failed, raven_log: null, tolvane_qa: {}, findings: [], checked: { run_failed: false, hydrographs: true, storage: false, numbers: true } }, undefined)!;
    expect(partial.map((r) => r.state)).toEqual(['passed', 'passed', 'passed', 'not-checked', 'not-checked', 'passed']);
    expect(partial[3]!.detail).toBe('No watershed storage file to check.');
    expect(lastRunSummary(partial)).toBe('Nothing needs attention in what was checked. 2 checks had no output to read.');
  });

  it.each([
    ['no store below zero', { has_negative_storage: false, storage_dips: [], balance_error: 0.1 }, 'No negative storage'],
    ['a channel a little below zero', { has_negative_storage: false, storage_dips: [{ store: 'Channel Storage [mm]', minimum: -0.214 }], balance_error: 0.1 }, 'Storage dips slightly below zero'],
    ['an overdrawn store', { has_negative_storage: true, storage_dips: [], balance_error: 0.1 }, 'Storage goes negative'],
  ])('names the storage check truly: %s', (_, balance, title) => {
    const diagnosis = {
      raven_log: null,
      hydrograph_analysis: { has_negative_flows: false, has_nan_values: false },
      water_balance_analysis: balance,
      numerical_stability: { has_non_finite_values: false },
      tolvane_qa: {},
      findings: [],
      checked: { run_failed: false, hydrographs: true, storage: true, numbers: true },
    };
    const row = lastRunRows(diagnosis, undefined)!.find((r) => r.id === 'storage')!;
    expect(row.title).toBe(title);
    if (balance.storage_dips.length > 0) expect(row.detail).toContain('Channel Storage, down to -0.214 mm');
  });

  it('says a model writing EnSim output has nothing these views read, and how to switch it off', () => {
    const ensim = integrity({ issues: [{ severity: 'warning', source: 'ensim_output', message: 'x' }], output_files: ['Hydrographs.tb0', 'WatershedStorage.tb0', 'Raven_errors.txt'] });
    expect(ensimOutput(ensim, 0)).toEqual({
      title: 'This model writes EnSim output',
      text: "Raven wrote its output in EnSim .tb0 files (Hydrographs.tb0, WatershedStorage.tb0), which these views do not read: they read Raven's CSV output. Remove :WriteEnsimFormat from the .rvi, then run the model again.",
    });
    expect(ensimOutput(ensim, 2)).toBeNull();
    expect(ensimOutput(integrity({ output_files: ['Hydrographs.csv'] }), 0)).toBeNull();
    expect(ensimOutput(undefined, 0)).toBeNull();
  });

  it('passes a clean run and words a single open check', () => {
    const clean = { raven_log: null, hydrograph_analysis: {}, water_balance_analysis: { balance_error: 0.0004 }, numerical_stability: {}, findings: [] };
    const rows = lastRunRows(clean, undefined)!;
    expect(rows.every((r) => r.state === 'passed')).toBe(true);
    expect(rows[0]!.title).toBe('Raven reported no errors or warnings');
    expect(rows.find((r) => r.id === 'water-balance')!.detail).toBe('Largest mass-balance error 0.000 mm (from the watershed storage output).');
    // A storage table read (the EnSim form as the CSV) never asks for the output it came from.
    const noColumn = lastRunRows({ ...clean, water_balance_analysis: { balance_error: null }, checked: { run_failed: false, hydrographs: true, storage: true, numbers: true } }, undefined)!;
    expect(noColumn.find((r) => r.id === 'water-balance')!.detail).toBe('The watershed storage output Raven wrote has no MB error column to check it by.');
    expect(lastRunSummary(rows)).toBe('All checks passed on the output Raven wrote.');
    const leaky = lastRunRows({ ...clean, water_balance_analysis: { balance_error: -1.5 } }, undefined)!;
    expect(leaky.find((r) => r.id === 'water-balance')!.title).toBe('The water balance does not close');
    expect(lastRunSummary(leaky)).toBe('1 check needs attention.');
    expect(lastRunRows(null, undefined)).toBeUndefined();
  });

  it('lists the model files\' findings errors first, with their details, notes apart', () => {
    const check = modelFilesCheck({
      errors: [{ severity: 'error', category: 'files', message: 'Raven needs m.rvh but it isn\'t in the model folder', file: 'm.rvi', line: 12, suggestion: 'Add it' }],
      warnings: [],
      info: [{ severity: 'info', category: 'files', message: 'Primary RVI: m.rvi', file: 'm.rvi', line: null, suggestion: null }],
    });
    expect(check.counts).toBe('1 error · 0 warnings · 1 note');
    expect(check.findings[0]!.detail).toBe('files · m.rvi:12 · Add it');
    expect(check.notes[0]!.detail).toBe('files · m.rvi');
  });
});

describe('page state', () => {
  it('maps the default chart preference', () => {
    expect(chartTypeOfPreference('water-balance')).toBe('water-balance');
    expect(chartTypeOfPreference('bar')).toBe('fdc');
    expect(chartTypeOfPreference('diagnostic')).toBe('residuals');
    expect(chartTypeOfPreference('pie')).toBe('hydrograph');
  });

  it('reads stored state field by field', () => {
    expect(acceptViewState('x')).toBeUndefined();
    const state = acceptViewState({ chartType: 'monthly', selected: ['a', 1], range: { min: '2000-01-01', max: 'soon' }, window: 0, transform: 'log', threshold: 12.5, dismissed: 4 });
    expect(state).toEqual({ ...INITIAL_VIEW_STATE, chartType: 'monthly', threshold: 12.5 });
  });

  it('fits the chart below its top within bounds', () => {
    expect(fitHeight(200, 900)).toBe(644);
    expect(fitHeight(700, 800)).toBe(280);
    expect(fitHeight(0, 3000)).toBe(1400);
  });
});

describe('the days a score stands on', () => {
  // Salmon_HBV: the simulated river is dry on most days, so LOG_NSE stands on far fewer.
  const metrics = [
    { name: 'NSE', value: 0.1, source: 'computed' },
    { name: 'LOG_NSE', value: -1.99, source: 'computed', count: 7139 },
  ];
  it.each([
    ['LOG_NSE', { note: '(7,139 d)', title: 'Computed on the 7,139 days both flows are above zero, of the 19,122 paired.' }],
    ['NSE', null],
  ])('%s', (key, expected) => {
    expect(scoreDays(metrics, key, 19122)).toEqual(expected);
  });

  // The count is of the run's records: days only on a daily run (or one whose step the
  // server could not read), else steps of the run's own length.
  it.each([
    ['daily', 1440, '(7,139 d)', '7,139 days'],
    ['unknown', null, '(7,139 d)', '7,139 days'],
    ['hourly', 60, '(7,139 hourly steps)', '7,139 hourly steps'],
    ['15-minute', 15, '(7,139 15-minute steps)', '7,139 15-minute steps'],
    ['3-hourly', 180, '(7,139 3-hourly steps)', '7,139 3-hourly steps'],
  ])("names the records by the run's step: %s", (_, step, note, records) => {
    expect(scoreDays(metrics, 'LOG_NSE', 19122, step)).toEqual({ note, title: `Computed on the ${records} both flows are above zero, of the 19,122 paired.` });
  });
});

describe('pairs of one observed column name', () => {
  const pair = (pair_id: string, observed_label: string, observed_file: string | null) => ({ pair_id, observed_label, observed_file });
  it('names each by its file only where two share the name', () => {
    const pairs = [pair('a', 'Sub36 (observed) [m3/s]', 'NewHamburg.rvt'), pair('b', 'Sub43 (observed) [m3/s]', 'Canning.rvt'), pair('c', 'Sub43 (observed) [m3/s]', 'Manual.rvt')];
    expect(pairs.map((p) => observedFileApart(p, pairs))).toEqual([undefined, 'Canning.rvt', 'Manual.rvt']);
    const unknown = [pair('b', 'Sub43 (observed) [m3/s]', null), pair('c', 'Sub43 (observed) [m3/s]', 'Manual.rvt')];
    expect(unknown.map((p) => observedFileApart(p, unknown))).toEqual([undefined, 'Manual.rvt']);
  });
});
