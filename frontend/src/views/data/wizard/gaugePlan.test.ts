import { describe, expect, it } from 'vitest';

import type { ContinuityReport } from '../../../api/data';
import { datasetForcing, existingObservations, forcingPlan, NEW_FILE_LABEL, suppliedVariables } from './gaugePlan';
import { canWrite, initialWizardState, seriesLine, stationLine, timestepLabel, wizardReducer, writeLine, writeRows } from './wizardState';

// The Irondequoit layout: one unnamed gauge reading a linked file with PET beside the
// temperatures, and an .rvi whose evaporation comes from the gauge.
const irondequoit = [
  { name: 'Irondequoit.rvi', content: ':StartDate 2000-01-01\n:Evaporation         PET_DATA   # from the gauge\n:RainSnowFraction RAINSNOW_DINGMAN\n' },
  { name: 'Irondequoit.rvt', content: ':Gauge\n  :Latitude 43\n  :Longitude -81\n  :Elevation 172\n  :RedirectToFile IrondequoitGauge.rvt\n:EndGauge\n#\n:RedirectToFile IrondequoitObserved.rvt\n' },
  { name: 'IrondequoitGauge.rvt', content: ':MultiData\n2000-01-01 00:00:00 1.0 2\n:Parameters,PRECIP,TEMP_DAILY_MIN,TEMP_DAILY_MAX,PET\n:Units,mm/d,C,C,mm/d\n1,2,3,4\n:EndMultiData\n' },
  { name: 'IrondequoitObserved.rvt', content: ':ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 1\n5\n:EndObservationData\n' },
];

describe('what the gauge reads before and after a forcing import', () => {
  it('reads the variables of :MultiData, :Data and gridded forcing headers', () => {
    expect(suppliedVariables(':Parameters, precip ,TEMP_MAX # c\n:Data RAINFALL mm/d\n:ForcingType PET\n')).toEqual(['PRECIP', 'TEMP_MAX', 'RAINFALL', 'PET']);
  });

  it('keeps the gauge file that also gives PET linked, reads the climate export after it, and names the station', () => {
    const plan = forcingPlan(irondequoit, ['PRECIP', 'TEMP_MAX', 'TEMP_MIN'], { name: 'PRINCE GEORGE A', latitude: 53.88, longitude: -122.68 });
    expect(plan.gauge).toBe('Gauge1');
    expect(plan.before).toEqual([{ label: 'IrondequoitGauge.rvt', linked: true, variables: ['PRECIP', 'TEMP_DAILY_MIN', 'TEMP_DAILY_MAX', 'PET'] }]);
    expect(plan.unlinked).toEqual([]);
    expect(plan.after.map((s) => s.label)).toEqual(['IrondequoitGauge.rvt', NEW_FILE_LABEL]);
    expect(plan.lost).toEqual([]);
    expect(plan.needs).toEqual([{ method: ':Evaporation PET_DATA', variables: ['PET'], suppliedBefore: true, suppliedAfter: true }]);
    expect(plan.stationNote).toBe(
      'Gauge1 keeps its place (latitude 43, longitude -81, elevation 172 m) while its forcing comes from station PRINCE GEORGE A (latitude 53.88, longitude -122.68). Check that the station stands for the basin, or edit the gauge in the .rvt.',
    );
    expect(plan.needsConsent).toBe(false);
  });

  it('adds a file that supplies new quantities beside the old one, without asking', () => {
    const plan = forcingPlan(irondequoit, ['WIND_VEL']);
    expect(plan.unlinked).toEqual([]);
    expect(plan.after.map((s) => s.label)).toEqual(['IrondequoitGauge.rvt', NEW_FILE_LABEL]);
    expect(plan.lost).toEqual([]);
    expect(plan.needs[0]).toMatchObject({ suppliedAfter: true });
    expect(plan.needsConsent).toBe(false);
  });

  it('replaces a file whose every variable comes back without asking, unless a method loses its data', () => {
    const same = forcingPlan(irondequoit, ['PRECIP', 'TEMP_MIN', 'TEMP_MAX', 'PET']);
    expect(same.lost).toEqual([]);
    // Unlinking a file is asked about even when nothing is lost.
    expect(same.needsConsent).toBe(true);
    const noGauge = forcingPlan([{ name: 'm.rvi', content: ':Evaporation PET_DATA\n' }, { name: 'm.rvt', content: '' }], ['PRECIP']);
    expect(noGauge).toMatchObject({ gauge: null, before: [], unlinked: [], uncertain: [], stationNote: null });
    // PET was missing before as well: the pre-run check says so; nothing here takes it away.
    expect(noGauge.needs).toEqual([{ method: ':Evaporation PET_DATA', variables: ['PET'], suppliedBefore: false, suppliedAfter: false }]);
    expect(noGauge.needsConsent).toBe(false);
  });

  it('asks about a linked file in a subfolder, whose variables the interface cannot read', () => {
    const salmon = [
      { name: 'm.rvi', content: ':Evaporation PET_FROMMONTHLY\n' },
      { name: 'm.rvt', content: ':Gauge Salmon\n  :RedirectToFile data_obs/meteo.rvt\n:EndGauge\n' },
    ];
    const plan = forcingPlan(salmon, ['PRECIP']);
    expect(plan.gauge).toBe('Salmon');
    expect(plan.uncertain.map((s) => s.label)).toEqual(['data_obs/meteo.rvt']);
    expect(plan.unlinked).toEqual([]);
    expect(plan.needsConsent).toBe(true);
  });

  it('reads the forcing variables and the station of a dataset', () => {
    const dataset = { series: [{ variable: 'PRECIP', role: 'forcing' }, { variable: 'TEMP_MAX', role: 'forcing' }], station: { name: 'X', latitude: 1, longitude: null } };
    expect(datasetForcing(dataset)).toEqual({ variables: ['PRECIP', 'TEMP_MAX'], station: { name: 'X', latitude: 1, longitude: null } });
    expect(datasetForcing(null)).toEqual({ variables: [], station: null });
  });

  it('finds the observations a subbasin already has', () => {
    expect(existingObservations(irondequoit, 'HYDROGRAPH', 1)).toEqual(['IrondequoitObserved.rvt']);
    expect(existingObservations(irondequoit, 'HYDROGRAPH', 2)).toEqual([]);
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
    expect(seriesLine({ null_values: 1, missing_timestamps: 1, total_actual: 1, total_expected: 1 })).toBe('1 null value · 1 missing time stamp · 1 of 1 expected row');
    expect(seriesLine({ null_values: 0, missing_timestamps: 12, total_actual: 4749, total_expected: 4761 })).toBe('0 null values · 12 missing time stamps · 4,749 of 4,761 expected rows');
  });

  it('waits for the user\'s word before a write that unlinks a file, and forgets it when the mapping changes', () => {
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
