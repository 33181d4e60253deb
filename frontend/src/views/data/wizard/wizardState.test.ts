import { describe, expect, it } from 'vitest';

import type { ContinuityReport, DetectionProfile, NormalizedDataset, TablePreview } from '../../../api/data';
import { readsOf } from '../../model-config/__tests__/fixtures';
import {
  canGoOn,
  canWrite,
  columnVariable,
  columnsLine,
  defaultSubbasin,
  importOptions,
  initialWizardState,
  mapGoesToWrite,
  matchText,
  modelSubbasins,
  qualityLine,
  qualityNextStep,
  reviewSummary,
  skippedSteps,
  sourceLine,
  stepDescription,
  type WizardAction,
  wizardReducer,
  type WizardState,
  writeBackStep,
} from './wizardState';

const file = new File(['a,b\n'], 'data.csv');

const normalized = (source_kind: string, role: string, count: number): NormalizedDataset => ({
  source_kind,
  source_filename: 'data.csv',
  timestep: 'D',
  station: null,
  provenance: {},
  primary_role: role,
  series: Array.from({ length: count }, () => ({ variable: 'PRECIP', role, unit: 'mm/d', record_count: 1, source_column: 'b', start: null, end: null })),
});

const profile = (source_kind: string, suggested_role = 'forcing'): DetectionProfile => ({
  source_kind,
  confidence: 0.9,
  label: 'label',
  description: 'description',
  suggested_role,
  detected_columns: [],
  station: null,
  timestep: 'daily',
  warnings: [],
});

const report = (role: string, blocking: boolean, needs_transform: boolean, methods: string[] = []): ContinuityReport => ({
  role,
  blocking,
  needs_transform,
  blocking_reasons: blocking ? ['PRECIP: 2 missing'] : [],
  series_reports: [
    { variable: role === 'forcing' ? 'PRECIP' : 'HYDROGRAPH', role, null_values: 1, missing_timestamps: 2, total_expected: 10, total_actual: 8, blocking, recommended_methods: methods },
  ],
});

const preview = (columns: string[], ts: string | null = null, value: string | null = null): TablePreview => ({
  columns,
  sample_rows: [],
  row_count: 0,
  suggested_timestamp_col: ts,
  suggested_value_col: value,
});

const run = (...actions: WizardAction[]) => actions.reduce(wizardReducer, initialWizardState);

const checked = (continuity: ContinuityReport, family: WizardState['family'] = 'upload'): WizardState =>
  run(
    { type: 'family', family },
    { type: 'file', file },
    { type: 'analysed', preview: preview(['Date', 'Value']), profile: profile('generic_csv') },
    { type: 'checked', profile: profile('generic_csv'), dataset: normalized('generic_csv', continuity.role, 1), continuity },
  );

describe('import wizard steps', () => {
  it('takes existing Raven files from the map step straight to writing, and back', () => {
    const raven = run({ type: 'family', family: 'existing_raven' }, { type: 'file', file }, { type: 'goto', step: 3 });
    expect(mapGoesToWrite(raven)).toBe(true);
    expect(canGoOn(raven)).toBe(true);
    const write = wizardReducer(raven, { type: 'goto', step: 6 });
    expect(canWrite(write)).toBe(true);
    expect(writeBackStep(write)).toBe(3);
    // Detected as a Raven file under auto-detect takes the same road.
    const detected = run({ type: 'file', file }, { type: 'analysed', preview: preview([]), profile: profile('existing_raven') });
    expect(mapGoesToWrite(detected)).toBe(true);
    expect(detected.mapping.semanticType).toBe('other');
  });

  it('sends forcing with gaps through repair and observations with gaps past it', () => {
    const forcing = checked(report('forcing', true, true, ['zero', 'linear']));
    expect(forcing.step).toBe(4);
    expect(qualityNextStep(forcing)).toBe(5);
    expect(writeBackStep(forcing)).toBe(5);
    expect(forcing.infill).toEqual({ PRECIP: 'zero' });

    const observation = checked(report('observation', false, true));
    expect(qualityNextStep(observation)).toBe(6);
    expect(writeBackStep(observation)).toBe(4);
    expect(observation.infill).toEqual({ HYDROGRAPH: 'linear' });

    const clean = checked(report('forcing', false, false));
    expect(qualityNextStep(clean)).toBe(6);
    expect(writeBackStep(clean)).toBe(4);
  });

  it('marks the steps a road passed by as skipped once it is past them', () => {
    const raven = run({ type: 'family', family: 'existing_raven' }, { type: 'file', file }, { type: 'goto', step: 3 });
    expect(skippedSteps(raven)).toEqual([]);
    expect(skippedSteps(wizardReducer(raven, { type: 'goto', step: 6 }))).toEqual([4, 5]);
    const observation = checked(report('observation', false, true));
    expect(skippedSteps(observation)).toEqual([]);
    expect(skippedSteps(wizardReducer(observation, { type: 'written', result: { success: true } }))).toEqual([5]);
    const forcing = wizardReducer(checked(report('forcing', true, true, ['zero'])), { type: 'goto', step: 6 });
    expect(skippedSteps(forcing)).toEqual([]);
  });

  it('enables writing only with a report that does not block or has a chosen method', () => {
    const none = run({ type: 'file', file }, { type: 'goto', step: 6 });
    expect(canWrite(none)).toBe(false);
    const blocking = checked(report('forcing', true, true, ['zero']));
    expect(canWrite(blocking)).toBe(true);
    const noMethod = { ...blocking, infill: {} };
    expect(canWrite(noMethod)).toBe(false);
    expect(canWrite({ ...blocking, busy: true })).toBe(false);
    expect(canWrite(checked(report('observation', false, true)))).toBe(true);
  });

  it('keeps a refused analysis on the source step with the server sentence', () => {
    const refused = run({ type: 'file', file }, { type: 'started' }, { type: 'failed', message: 'The file has no header row.' });
    expect(refused.error).toBe('The file has no header row.');
    expect(canGoOn(refused)).toBe(false);
    // Another file starts afresh.
    expect(canGoOn(wizardReducer(refused, { type: 'file', file }))).toBe(true);
  });

  it('sends which row of a date given twice to keep once the user chose', () => {
    const chosen = run({ type: 'file', file });
    expect(importOptions(chosen).duplicates).toBeUndefined();
    expect(importOptions(wizardReducer(chosen, { type: 'duplicates', keep: 'last' })).duplicates).toBe('last');
  });

  it('needs a file to leave the source step and a profile to leave identification', () => {
    expect(canGoOn(initialWizardState)).toBe(false);
    const chosen = run({ type: 'file', file });
    expect(canGoOn(chosen)).toBe(true);
    expect(canGoOn({ ...chosen, busy: true })).toBe(false);
    const identify = wizardReducer(chosen, { type: 'goto', step: 2 });
    expect(canGoOn(identify)).toBe(false);
    expect(canGoOn(wizardReducer(identify, { type: 'family', family: 'existing_raven' }))).toBe(true);
  });

  it('waits on identification for the station of a file of several, and imports only the one picked', () => {
    const station = (id: string, name: string) => ({ id, name, latitude: 43.37, longitude: -81, label: `${name} (Climate ID ${id}, 43.37, −81.00)`, rows: 182 });
    const two = { ...profile('eccc_station'), stations: [station('6148105', 'STRATFORD WWTP'), station('6142810', 'GLEN ALLAN')] };
    const identify = wizardReducer(run({ type: 'file', file }, { type: 'analysed', preview: preview(['Date/Time']), profile: two }), { type: 'goto', step: 2 });
    expect(canGoOn(identify)).toBe(false);
    expect(importOptions(identify).station).toBeUndefined();
    const picked = wizardReducer({ ...identify, mapping: { ...identify.mapping, gauge: 'Stratford' } }, { type: 'station', station: '6142810' });
    expect(canGoOn(picked)).toBe(true);
    expect(importOptions(picked).station).toBe('6142810');
    // The gauge picked for the other station's rows is not taken for these.
    expect(picked.mapping.gauge).toBe('');
    // A file of one station asks for none.
    const one = { ...two, stations: [station('6148105', 'STRATFORD WWTP')] };
    expect(canGoOn(wizardReducer(run({ type: 'file', file }, { type: 'analysed', preview: preview([]), profile: one }), { type: 'goto', step: 2 }))).toBe(true);
    expect(wizardReducer(picked, { type: 'file', file }).station).toBe('');
  });

  it('keeps the wizard on the write step when the service refuses, with its message or the default', () => {
    const state = wizardReducer(checked(report('forcing', true, true)), { type: 'goto', step: 6 });
    const refused = wizardReducer(state, { type: 'refused', continuity: report('forcing', true, false) });
    expect(refused.step).toBe(6);
    expect(refused.error).toBe('Raven export blocked until forcing gaps are repaired');
    expect(refused.continuity?.needs_transform).toBe(false);
    const said = wizardReducer(state, { type: 'refused', message: 'Still gaps' });
    expect(said.error).toBe('Still gaps');
    expect(said.continuity).toBe(state.continuity);
    expect(wizardReducer(state, { type: 'written', result: { success: true } }).step).toBe(7);
  });

  it('clears what a file gave when another file is chosen', () => {
    const state = checked(report('forcing', false, false));
    const next = wizardReducer({ ...state, error: 'x' }, { type: 'file', file: new File([''], 'other.csv') });
    expect([next.profile, next.dataset, next.continuity, next.result, next.error]).toEqual([null, null, null, null, null]);
  });

  it('takes the suggested columns, else the first two, else the defaults, and presets the type', () => {
    const analysed = (p: TablePreview, kind: string, family: WizardState['family'] = 'upload') =>
      run({ type: 'family', family }, { type: 'analysed', preview: p, profile: profile(kind) }).mapping;
    expect(analysed(preview(['a', 'Date', 'Flow'], 'Date', 'Flow'), 'wsc_historical')).toMatchObject({ timestampCol: 'Date', valueCol: 'Flow', semanticType: 'flow' });
    expect(analysed(preview(['a', 'b']), 'generic_csv')).toMatchObject({ timestampCol: 'a', valueCol: 'b', semanticType: 'precipitation' });
    expect(analysed(preview([]), 'eccc_station')).toMatchObject({ timestampCol: 'timestamp', valueCol: 'value' });
    // A chosen family keeps its own preset whatever detection says.
    expect(analysed(preview([]), 'wsc_historical', 'reanalysis_grid').semanticType).toBe('precipitation');
  });
});

describe('import wizard texts', () => {
  it('describes the first step by family', () => {
    expect(stepDescription(1, 'wsc_historical')).toBe('Upload a Water Survey of Canada or HYDAT CSV, then continue to normalization.');
    expect(stepDescription(1, 'eccc_station')).toBe('Upload an ECCC / MSC climate CSV, then continue to normalization.');
    expect(stepDescription(1, 'upload')).toBe('Choose a source family and upload a file.');
    expect(stepDescription(7, 'upload')).toBe('Review generated Raven input files.');
  });

  it('words the quality line by report', () => {
    expect(qualityLine(report('forcing', true, true))).toBe('Forcing export blocked until gaps are repaired.');
    expect(qualityLine(report('observation', false, true))).toBe('Observation gaps are allowed; Raven export can proceed.');
    expect(qualityLine(report('forcing', false, true))).toBe('Gaps detected; repair recommended before export.');
    expect(qualityLine(report('forcing', false, false))).toBe('Series is continuous and ready for Raven export.');
  });

  it('shows match, columns and the review summary', () => {
    expect(matchText(0.896)).toBe('90% match');
    expect(columnsLine(['a', 'b'])).toBe('Columns: a, b');
    expect(columnsLine('abcdefghi'.split(''))).toBe('Columns: a, b, c, d, e, f, g, h…');
    expect(reviewSummary(normalized('eccc_station', 'forcing', 3))).toBe('Normalized 3 series as forcing from eccc_station.');
    expect(reviewSummary(null)).toBeUndefined();
  });
});

describe('the columns a mapping takes', () => {
  const table = ['Date', 'Precip (mm)', 'Tmax (C)', 'Tmin (C)'];
  const analysed = () => run({ type: 'file', file }, { type: 'analysed', preview: preview(table, 'Date', 'Precip (mm)'), profile: profile('generic_csv') });

  it('reads the quantity a column holds from its name', () => {
    const names = ['Tmax (C)', 'Max Temp (°C)', 'temperature_max', 'Tmin', 'Min Temp (°C)', 'Mean Temp (°C)', 'Total Rain (mm)', 'Precip (mm)', 'PRCP', 'Flow', 'Discharge (m3/s)', 'Water level', 'Station', 'Date'];
    expect(names.map(columnVariable)).toEqual(['TEMP_MAX', 'TEMP_MAX', 'TEMP_MAX', 'TEMP_MIN', 'TEMP_MIN', 'TEMP_AVE', 'RAINFALL', 'PRECIP', 'PRECIP', 'HYDROGRAPH', 'HYDROGRAPH', 'STAGE', null, null]);
  });

  it('a changed type takes its matching column again, and the further columns follow', () => {
    const first = analysed();
    expect(first.mapping).toMatchObject({ valueCol: 'Precip (mm)', extra: { 'Tmax (C)': 'TEMP_MAX', 'Tmin (C)': 'TEMP_MIN' } });
    const temperature = wizardReducer(first, { type: 'mapping', patch: { semanticType: 'temperature' } });
    expect(temperature.mapping).toMatchObject({ valueCol: 'Tmax (C)', extra: { 'Precip (mm)': 'PRECIP', 'Tmin (C)': 'TEMP_MIN' } });
    const minimum = wizardReducer(temperature, { type: 'mapping', patch: { temperatureRole: 'min' } });
    expect(minimum.mapping).toMatchObject({ valueCol: 'Tmin (C)', extra: { 'Precip (mm)': 'PRECIP', 'Tmax (C)': 'TEMP_MAX' } });
    // And back to precipitation.
    expect(wizardReducer(minimum, { type: 'mapping', patch: { semanticType: 'precipitation' } }).mapping.valueCol).toBe('Precip (mm)');
    // A column the user picks stays, whatever its name.
    const picked = wizardReducer(first, { type: 'mapping', patch: { semanticType: 'temperature', valueCol: 'Precip (mm)' } });
    expect(picked.mapping.valueCol).toBe('Precip (mm)');
    // No column of that name: the value column stays as it was.
    expect(wizardReducer(first, { type: 'mapping', patch: { semanticType: 'flow' } }).mapping).toMatchObject({ valueCol: 'Precip (mm)', extra: {} });
  });

  it('takes the server’s suggested value column of a flow file, and keeps only what the user picked', () => {
    const flow = preview(['ID', 'PARAM', 'Date', 'Value', 'SYM'], 'Date', 'Value');
    const read = run({ type: 'file', file }, { type: 'analysed', preview: flow, profile: profile('wsc_historical', 'observation') });
    expect(read.mapping).toMatchObject({ timestampCol: 'Date', valueCol: 'Value', semanticType: 'flow' });
    expect(read.picked).toEqual([]);
    expect(importOptions(read)).toMatchObject({ timestamp_col: 'Date', value_col: 'Value', semantic_type: 'flow' });
    // A column the user picks is theirs: a changed type or another reading of the file keeps it.
    const picked = wizardReducer(read, { type: 'mapping', patch: { valueCol: 'PARAM' } });
    const retyped = wizardReducer(picked, { type: 'mapping', patch: { semanticType: 'precipitation' } });
    expect(retyped.mapping.valueCol).toBe('PARAM');
    const reread = wizardReducer(retyped, { type: 'analysed', preview: flow, profile: profile('wsc_historical', 'observation') });
    expect([reread.mapping.valueCol, reread.picked]).toEqual(['PARAM', ['valueCol']]);
    // What the user did not pick follows the server's new suggestion.
    const other = wizardReducer(read, { type: 'analysed', preview: preview(['Day', 'Q'], 'Day', 'Q'), profile: profile('wsc_historical', 'observation') });
    expect(other.mapping).toMatchObject({ timestampCol: 'Day', valueCol: 'Q' });
  });

  it('sends the further columns of a table and the gauge picked with the import', () => {
    const state = wizardReducer(analysed(), { type: 'mapping', patch: { extra: { 'Tmax (C)': 'TEMP_MAX', 'Tmin (C)': '' } } });
    expect(importOptions(state)).toMatchObject({ value_col: 'Precip (mm)', column_map: { 'Tmax (C)': 'TEMP_MAX' }, gauge: undefined });
    expect(importOptions(wizardReducer(state, { type: 'mapping', patch: { gauge: 'Station2' } })).gauge).toBe('Station2');
    // Station exports map their own columns.
    const eccc = run({ type: 'file', file }, { type: 'analysed', preview: preview(table), profile: profile('eccc_station') });
    expect(importOptions(eccc).column_map).toBeUndefined();
  });

  it('lets a file that covers less of the model’s run replace the old data only on the user’s word', () => {
    const plan = { gauges: [], warnings: [], error: null, shorter_period: 'Stratford.rvt now covers 2002-10-01 to 2004-09-30; the new file ends 2003-03-31, so Raven would not start: it would have no forcing from 2003-04-01 to 2004-09-29 (548 days), and the model\'s run ends on 2004-09-29.' };
    const ready = { ...checked(report('forcing', false, false)), step: 6, writePlan: plan };
    expect(importOptions(ready).replace_shorter).toBeUndefined();
    const confirmed = wizardReducer(ready, { type: 'consent', given: true });
    expect(importOptions(confirmed).replace_shorter).toBe(true);
    // Another gauge's plan asks again.
    expect(importOptions(wizardReducer(confirmed, { type: 'replanned', writePlan: plan })).replace_shorter).toBeUndefined();
    expect(importOptions({ ...confirmed, writePlan: { ...plan, shorter_period: null } }).replace_shorter).toBeUndefined();
  });

  it('waits for a gauge where the model has several', () => {
    const plan = (gauge_names: string[]) => ({ gauges: [], warnings: [], error: null, gauge_names });
    const ready = { ...checked(report('forcing', false, false)), step: 6, writePlan: plan(['A', 'B', 'C']) };
    expect(canWrite(ready)).toBe(false);
    expect(canWrite(wizardReducer(ready, { type: 'mapping', patch: { gauge: 'B' } }))).toBe(true);
    expect(canWrite({ ...ready, writePlan: plan(['A']) })).toBe(true);
  });

  it('names the source column, its unit and where it goes', () => {
    expect(sourceLine({ source_column: 'Tmax (C)', unit: 'deg_C' }, 'gauge Station2')).toBe('From column “Tmax (C)” in deg_C, to gauge Station2');
    expect(sourceLine({ source_column: null, unit: '' }, 'subbasin 1')).toBe('To subbasin 1');
    expect(sourceLine(undefined, null)).toBe('');
  });
});

describe('import options', () => {
  it('sends the temperature role only for temperature and the subbasin only for observations', () => {
    const base = run({ type: 'file', file }, { type: 'analysed', preview: preview(['t', 'v']), profile: profile('generic_csv') });
    expect(importOptions(base)).toMatchObject({ source_kind: 'generic_csv', timestamp_col: 't', value_col: 'v', semantic_type: 'precipitation', temperature_role: undefined, subbasin_id: undefined, apply_infill: true });
    const temperature = wizardReducer(base, { type: 'mapping', patch: { semanticType: 'temperature', temperatureRole: 'min' } });
    expect(importOptions(temperature).temperature_role).toBe('min');
    const flow = wizardReducer(base, { type: 'mapping', patch: { semanticType: 'flow', subbasinId: 3 } });
    expect(importOptions(flow).subbasin_id).toBe(3);
  });

  it('reads the subbasins of the model and presets the gauged one', () => {
    const rvh = [':SubBasins', '  :Attributes NAME DOWNSTREAM_ID PROFILE REACH_LENGTH GAUGED', '  :Units none none none km none', '  1, up, 2, NONE, _AUTO, 0', '  2, out, -1, NONE, _AUTO, 1', ':EndSubBasins'].join('\n');
    const reads = (rvh: string | null) => readsOf({ rvi: 'm.rvi', rvh }, rvh ? [{ kind: 'rvh', main_kind: 'rvh', path: rvh }] : []);
    const files = [{ name: 'm.rvh', content: rvh }, { name: 'old.rvh', content: rvh.replace('up', 'old') }, { name: 'm.rvi', content: '' }];
    const subbasins = modelSubbasins(files, reads('m.rvh'));
    expect(subbasins?.map((s) => [s.id, s.name])).toEqual([[1, 'up'], [2, 'out']]);
    expect(defaultSubbasin(subbasins!)).toBe(2);
    expect(defaultSubbasin(subbasins!.map((s) => ({ ...s, gauged: false })))).toBe(1);
    expect(modelSubbasins([{ name: 'm.rvi' }], reads(null))).toBeNull();
  });
});
