import { describe, expect, it } from 'vitest';

import type { ContinuityReport, WritePlanAnswer } from '../../../api/data';
import { readsOf } from '../../model-config/__tests__/fixtures';
import { datasetForcing, droppedLines, existingObservations, forcingPlan, keptLines, suggestedGauge } from './gaugePlan';
import type { DateFormats } from '../../../components/charts/chartFormat';
import { canWrite, initialWizardState, seriesLine, stationLine, timestepLabel, wizardReducer, writeLine, writeRows } from './wizardState';

const ISO: DateFormats = { date: 'YYYY-MM-DD', time: '24h' };

// The Irondequoit layout: one unnamed gauge reading a linked file with PET beside the
// temperatures, and an .rvi whose evaporation comes from the gauge.
const irondequoit = [
  { name: 'Irondequoit.rvi', content: ':StartDate 2000-01-01\n:Evaporation         PET_DATA   # from the gauge\n:RainSnowFraction RAINSNOW_DINGMAN\n' },
  { name: 'Irondequoit.rvt', content: ':Gauge\n  :Latitude 43\n  :Longitude -81\n  :Elevation 172\n  :RedirectToFile IrondequoitGauge.rvt\n:EndGauge\n#\n:RedirectToFile IrondequoitObserved.rvt\n' },
  { name: 'IrondequoitGauge.rvt', content: ':MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters,PRECIP,TEMP_DAILY_MIN,TEMP_DAILY_MAX,PET\n:Units,mm/d,C,C,mm/d\n1,2,3,4\n:EndMultiData\n' },
  { name: 'IrondequoitObserved.rvt', content: ':ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 1\n5\n:EndObservationData\n' },
];

// The .rvi and .rvt Raven reads, as the server answers them.
const IRONDEQUOIT = { rvi: 'Irondequoit.rvi', rvt: 'Irondequoit.rvt' };
/** The server's answer of a model whose time series Raven reads from these files. */
const seriesIn = (rvt: string[]) => readsOf({ rvi: 'Irondequoit.rvi', rvt: rvt[0] ?? null }, rvt.map((path) => ({ path })));

// The server's plan of a climate export (PRECIP, TEMP_MAX, TEMP_MIN) written into it.
const climateOnIrondequoit: WritePlanAnswer = {
  gauges: [{
    gauge: 'Gauge1',
    added: false,
    file: 'PRINCE_GEORGE_A_forcing.rvt',
    from_new: ['PRECIP', 'TEMP_MAX', 'TEMP_MIN'],
    kept: [{ variable: 'PET', file: 'IrondequoitGauge.rvt', kept_in: 'IrondequoitGauge_kept.rvt' }],
    dropped: [
      { variable: 'PRECIP', file: 'IrondequoitGauge.rvt', replaced_by: ['PRECIP'] },
      { variable: 'TEMP_DAILY_MIN', file: 'IrondequoitGauge.rvt', replaced_by: ['TEMP_MIN'] },
      { variable: 'TEMP_DAILY_MAX', file: 'IrondequoitGauge.rvt', replaced_by: ['TEMP_MAX'] },
    ],
    sources: [{ file: 'IrondequoitGauge.rvt', linked: true, variables: ['PRECIP', 'TEMP_DAILY_MIN', 'TEMP_DAILY_MAX', 'PET'], change: 'split', kept_in: 'IrondequoitGauge_kept.rvt' }],
  }],
  warnings: [],
  error: null,
};

describe('what the gauge reads after a forcing import', () => {
  it('lists what the new file gives, what stays of the old file and what it replaces, and asks first', () => {
    const plan = forcingPlan(irondequoit, climateOnIrondequoit, { name: 'PRINCE GEORGE A', latitude: 53.88, longitude: -122.68 }, IRONDEQUOIT)!;
    expect(keptLines(plan.change)).toEqual(['PET from IrondequoitGauge.rvt, its column copied into IrondequoitGauge_kept.rvt']);
    expect(droppedLines(plan.change)).toEqual([
      'PRECIP of IrondequoitGauge.rvt, replaced by PRECIP',
      'TEMP_DAILY_MIN of IrondequoitGauge.rvt, replaced by TEMP_MIN',
      'TEMP_DAILY_MAX of IrondequoitGauge.rvt, replaced by TEMP_MAX',
    ]);
    // The model's PET_DATA still finds its PET, in the file of kept columns.
    expect(plan.needs).toEqual([{ method: ':Evaporation PET_DATA', variables: ['PET'], suppliedBefore: true, suppliedAfter: true }]);
    expect(plan.stationNote).toBe(
      'Gauge1 keeps its place (latitude 43, longitude -81, elevation 172 m) while its forcing comes from station PRINCE GEORGE A (latitude 53.88, longitude -122.68). Check that the station stands for the basin, or edit the gauge in the .rvt.',
    );
    expect(plan.needsConsent).toBe(true);
  });

  it('adds a file of other quantities beside the old one without asking', () => {
    const wind: WritePlanAnswer = {
      ...climateOnIrondequoit,
      gauges: [{ ...climateOnIrondequoit.gauges[0]!, from_new: ['WIND_VEL'], dropped: [],
        kept: ['PRECIP', 'TEMP_DAILY_MIN', 'TEMP_DAILY_MAX', 'PET'].map((variable) => ({ variable, file: 'IrondequoitGauge.rvt', kept_in: null })),
        sources: [{ ...climateOnIrondequoit.gauges[0]!.sources[0]!, change: 'kept', kept_in: null }] }],
    };
    const plan = forcingPlan(irondequoit, wind, null, IRONDEQUOIT)!;
    expect(keptLines(plan.change)).toEqual(['PRECIP, TEMP_DAILY_MIN, TEMP_DAILY_MAX, PET from IrondequoitGauge.rvt']);
    // A file of kept columns split again keeps its name; an inline block keeps its place.
    const again = { ...climateOnIrondequoit.gauges[0]!, sources: [
      { file: 'meteo_kept.rvt', linked: true, variables: ['TEMP_MAX', 'PET'], change: 'split' as const, kept_in: 'meteo_kept.rvt' },
      { file: 'the inline :MultiData block', linked: false, variables: ['PRECIP', 'WIND_VEL'], change: 'split' as const, kept_in: null },
    ], kept: [{ variable: 'PET', file: 'meteo_kept.rvt', kept_in: 'meteo_kept.rvt' }, { variable: 'WIND_VEL', file: 'the inline :MultiData block', kept_in: null }] };
    expect(keptLines(again)).toEqual(['PET from meteo_kept.rvt, which keeps only that column', 'WIND_VEL from the inline :MultiData block, which keeps only that column']);
    expect(droppedLines(plan.change)).toEqual([]);
    expect(plan.needsConsent).toBe(false);
  });

  it('asks about a file the server could not read, and names a gauge it adds', () => {
    const unread: WritePlanAnswer = {
      gauges: [{ gauge: 'Salmon', added: false, file: 'p.rvt', from_new: ['PRECIP'], kept: [], dropped: [],
        sources: [{ file: 'data_obs/gone.rvt', linked: true, variables: null, change: 'unread', kept_in: null }] }],
      warnings: [],
      error: null,
    };
    const plan = forcingPlan(irondequoit, unread, null, IRONDEQUOIT)!;
    expect(plan.unread).toEqual(['data_obs/gone.rvt']);
    expect(plan.needs[0]).toMatchObject({ suppliedBefore: true, suppliedAfter: true });
    expect(plan.needsConsent).toBe(true);
    const added: WritePlanAnswer = { gauges: [{ gauge: 'Gauge1', added: true, file: 'p.rvt', from_new: ['PRECIP'], kept: [], dropped: [], sources: [] }], warnings: [], error: null };
    const noGauge = forcingPlan([{ name: 'm.rvi', content: ':Evaporation PET_DATA\n' }, { name: 'm.rvt', content: '' }], added, null, { rvi: 'm.rvi', rvt: 'm.rvt' })!;
    // PET was missing before as well: the pre-run check says so; nothing here takes it away.
    expect(noGauge.needs).toEqual([{ method: ':Evaporation PET_DATA', variables: ['PET'], suppliedBefore: false, suppliedAfter: false }]);
    expect(noGauge).toMatchObject({ stationNote: null, needsConsent: false });
    expect(forcingPlan(irondequoit, null)).toBeNull();
    expect(forcingPlan(irondequoit, { gauges: [], warnings: [], error: 'Missing :EndGauge in the model RVT.' })).toBeNull();
  });

  it('reads the forcing variables and the station of a dataset', () => {
    const dataset = { series: [{ variable: 'PRECIP', role: 'forcing' }, { variable: 'TEMP_MAX', role: 'forcing' }], station: { name: 'X', latitude: 1, longitude: null } };
    expect(datasetForcing(dataset)).toEqual({ variables: ['PRECIP', 'TEMP_MAX'], station: { name: 'X', latitude: 1, longitude: null } });
    expect(datasetForcing(null)).toEqual({ variables: [], station: null });
  });

  it('finds the observations a subbasin already has', () => {
    const reads = seriesIn(['Irondequoit.rvt', 'IrondequoitGauge.rvt', 'IrondequoitObserved.rvt']);
    expect(existingObservations(irondequoit, reads, 'HYDROGRAPH', 1)).toEqual(['IrondequoitObserved.rvt']);
    expect(existingObservations(irondequoit, reads, 'HYDROGRAPH', 2)).toEqual([]);
    // An old copy no file of the model names is not one Raven reads.
    expect(existingObservations(irondequoit, seriesIn(['Irondequoit.rvt']), 'HYDROGRAPH', 1)).toEqual([]);
  });
});

describe('the Write step after the repair', () => {
  const continuity: ContinuityReport = {
    role: 'forcing',
    blocking: true,
    needs_transform: true,
    blocking_reasons: ['PRECIP has gaps'],
    series_reports: [
      { variable: 'PRECIP', role: 'forcing', null_values: 1, missing_timestamps: 2, total_expected: 10, total_actual: 8, blocking: true, recommended_methods: ['zero'] },
      { variable: 'TEMP_MAX', role: 'forcing', null_values: 0, missing_timestamps: 0, total_expected: 10, total_actual: 10, blocking: false, recommended_methods: [] },
    ],
  };

  it('shows the repaired state the write will leave, not the check before the repair', () => {
    expect(writeRows(continuity, { PRECIP: 'zero', TEMP_MAX: 'linear' })).toEqual([
      { variable: 'PRECIP', state: 'repaired', repair: 'Zero fill (precipitation)' },
      { variable: 'TEMP_MAX', state: 'continuous' },
    ]);
    expect(writeLine(continuity, { PRECIP: 'zero' })).toBe('Gaps are filled as the file is written: PRECIP by zero fill (precipitation).');
    expect(writeLine(continuity, {})).toBe('Forcing export blocked until gaps are repaired.');
    expect(writeRows({ ...continuity, role: 'observation' }, {})[0]!.state).toBe('blocking');
  });

  it('counts in the singular for one', () => {
    expect(seriesLine({ null_values: 1, missing_timestamps: 1, total_actual: 1, total_expected: 1 }, ISO)).toBe('1 null value · 1 missing time stamp · 1 of 1 expected row');
    expect(seriesLine({ null_values: 0, missing_timestamps: 12, total_actual: 4749, total_expected: 4761 }, ISO)).toBe('0 null values · 12 missing time stamps · 4,749 of 4,761 expected rows');
  });

  it('names the dates of the gaps, or the first few and the count, in the date format chosen', () => {
    const r = { null_values: 3, missing_timestamps: 7, total_actual: 20, total_expected: 27, null_dates: ['2021-03-02', '2021-03-04', '2021-03-05 06:00:00'], missing_dates: ['2021-03-11', '2021-03-12'] };
    expect(seriesLine(r, ISO)).toBe('3 null values (2021-03-02, 2021-03-04, 2021-03-05 06:00) · 7 missing time stamps (first 2: 2021-03-11, 2021-03-12) · 20 of 27 expected rows');
    expect(seriesLine({ ...r, null_values: 1, null_dates: ['2021-03-02'] }, { date: 'DD/MM/YYYY', time: '24h' })).toContain('1 null value (02/03/2021) · ');
  });

  it('waits for the user\'s word before a write that replaces old data, and forgets it when the mapping changes', () => {
    const ready = { ...initialWizardState, family: 'existing_raven' as const, step: 6 };
    expect(canWrite(ready, true)).toBe(false);
    const agreed = wizardReducer(ready, { type: 'consent', given: true });
    expect(canWrite(agreed, true)).toBe(true);
    expect(canWrite(wizardReducer(agreed, { type: 'mapping', patch: { subbasinId: 2 } }), true)).toBe(false);
    expect(canWrite(ready, false)).toBe(true);
  });
});

describe('the wizard\'s wording', () => {
  it('names the time step and the station with its number', () => {
    expect([timestepLabel('D'), timestepLabel('H'), timestepLabel(''), timestepLabel('6H')]).toEqual(['Daily', 'Hourly', 'Time step unknown', 'Time step 6H']);
    expect(stationLine({ station: { name: 'SALMON RIVER NEAR PRINCE GEORGE', station_id: '08KC001', latitude: 53.9, longitude: -122.7 } })).toBe(
      'Station 08KC001 · SALMON RIVER NEAR PRINCE GEORGE (53.9, -122.7)',
    );
    expect(stationLine({ station: { name: 'PRINCE GEORGE A', station_id: null } })).toBe('Station PRINCE GEORGE A');
    expect(stationLine({ station: null })).toBeNull();
  });
});

// Three gauges, the second unnamed: the station note and the suggestion go by the gauge the
// data are written for, never by the file's first gauge.
const threeGauges = [
  { name: 'Grand.rvi', content: ':StartDate 2002-01-01\n' },
  { name: 'Grand.rvt', content: [
    ':Gauge Stratford', '  :Latitude 43.36888', '  :Longitude -81.00473', '  :Elevation 345', ':EndGauge',
    ':Gauge', '  :Latitude 43.4738', '  :Longitude -80.5576', ':EndGauge',
    ':Gauge Glen Allan EC Climate Station', '  :Latitude 43.68390', '  :Longitude -80.71030', '  :Elevation 412', ':EndGauge',
  ].join('\n') },
];
const names = ['Stratford', 'Gauge2', 'Glen Allan EC Climate Station'];
const GRAND = { rvi: 'Grand.rvi', rvt: 'Grand.rvt' };

describe('a model of several gauges', () => {
  const glenAllan = { name: 'GLEN ALLAN', latitude: 43.68, longitude: -80.71 };
  const writtenFor = (gauge: string): WritePlanAnswer => ({
    gauges: [{ gauge, added: false, file: 'GLEN_ALLAN_forcing.rvt', from_new: ['PRECIP'], kept: [], dropped: [], sources: [] }],
    warnings: [],
    error: null,
  });

  it.each([
    ['Glen Allan EC Climate Station', 'latitude 43.68390, longitude -80.71030, elevation 412 m'],
    ['Gauge2', 'latitude 43.4738, longitude -80.5576'],
    ['Stratford', 'latitude 43.36888, longitude -81.00473, elevation 345 m'],
  ])('quotes the place of %s, the gauge chosen', (gauge, place) => {
    expect(forcingPlan(threeGauges, writtenFor(gauge), glenAllan, GRAND)!.stationNote).toBe(
      `${gauge} keeps its place (${place}) while its forcing comes from station GLEN ALLAN (latitude 43.68, longitude -80.71). Check that the station stands for the basin, or edit the gauge in the .rvt.`,
    );
  });

  it.each([
    ['the gauge whose name holds the station', glenAllan, 'Glen Allan EC Climate Station'],
    ['the gauge standing at the station', { name: 'WATERLOO UNIVERSITY', latitude: 43.47, longitude: -80.56 }, 'Gauge2'],
    ['none for a station far from every gauge', { name: 'PRINCE GEORGE A', latitude: 53.88, longitude: -122.68 }, null],
    ['none for a name that is only part of a word', { name: 'ALLA', latitude: null, longitude: null }, null],
  ])('suggests %s', (_, station, expected) => {
    expect(suggestedGauge(threeGauges, names, station, GRAND)).toBe(expected);
  });
});
