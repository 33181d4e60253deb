import { describe, expect, it } from 'vitest';

import { editorRole, entrySubtitle, gapsText, formatSize, isDataRow, locationLabel, seriesColumns, seriesFacts, stepLabel, typeLabel, usedByLabel, valueColumns } from './dataFile';

describe('data file texts', () => {
  it('formats sizes in B, KB and MB', () => {
    expect([0, 1023, 1024, 1536, 1048575, 1048576, 2.34 * 1048576].map(formatSize)).toEqual(['0 B', '1023 B', '1 KB', '2 KB', '1024 KB', '1.0 MB', '2.3 MB']);
    expect(formatSize(undefined)).toBe('—');
  });

  it('names the folder a file lies in, never a bare "."', () => {
    expect(['.', 'data', 'input', 'models/nith', '', null, undefined].map(locationLabel)).toEqual([
      'The model folder', "The project's data folder", 'input', 'models/nith', '—', '—', '—',
    ]);
  });

  it('words the subtitle, the type and the use of an entry', () => {
    expect(entrySubtitle({ name: 'a.csv', semantic_type: 'water_level', attach_role: 'observation' })).toBe('water level');
    expect(entrySubtitle({ name: 'a.csv', attach_role: 'forcing' })).toBe('Model forcing');
    expect(entrySubtitle({ name: 'a.csv' })).toBe('Data file');
    expect(typeLabel({ name: 'a.csv', semantic_type: 'water_level' })).toBe('Water level');
    expect(typeLabel({ name: 'a.csv' })).toBe('Not detected');
    expect(typeLabel(undefined)).toBe('Not detected');
    expect(usedByLabel({ name: 'a.rvt', attach_role: 'observation', in_model_dir: true })).toBe('observation');
    expect(usedByLabel({ name: 'a.rvt', in_model_dir: true })).toBe('Model input');
    expect(usedByLabel({ name: 'a.csv' })).toBe('Not attached');
    expect(usedByLabel({ name: 'p.csv', attach_role: 'forcing', raven_file: 'GAUGE_forcing.rvt' })).toBe('forcing, through GAUGE_forcing.rvt');
  });

  it('names an EnSim table by its columns and says whether the model reads a file', () => {
    const table = { name: 't.tb0', format: 'ensim', columns: ['PRECIP', 'TEMP_MAX'], in_model_dir: true };
    expect(typeLabel(table)).toBe('EnSim table (PRECIP, TEMP_MAX)');
    expect(typeLabel({ ...table, columns: [] })).toBe('EnSim table');
    expect(entrySubtitle(table)).toBe('EnSim table');
    expect(usedByLabel({ ...table, read_by_model: true, read_through: 'model.rvt' })).toBe('Model input, named in model.rvt');
    expect(usedByLabel({ ...table, read_by_model: false })).toBe('Not read by the model: no model file names it');
    expect(usedByLabel({ name: 'x.csv', read_by_model: false })).toBe('Not attached');
    expect(valueColumns(['timestamp', 'PRECIP', 'TEMP_MAX'])).toEqual(['PRECIP', 'TEMP_MAX']);
  });

  it('lists data files but not Raven inputs in the sidebar, and maps the attach role', () => {
    expect(['a.csv', 'b.rvt', 'c.RVH', 'd.tb0'].map((name) => isDataRow({ name }))).toEqual([true, false, false, true]);
    expect([editorRole('gauge'), editorRole('observation')]).toEqual(['forcing', 'observation']);
  });

});

describe('the facts beside a stored series\' chart', () => {
  it('gives the record count, the period and each gap, skipped days and missing values alike', () => {
    const timestamps = ['2000-01-01', '2000-01-02', '2000-01-05', '2000-01-06', '2000-01-07', '2000-01-08'];
    const facts = seriesFacts(timestamps, [1, 2, null, 4, null, 6]);
    expect(facts).toMatchObject({ records: 6, present: 4, start: '2000-01-01', end: '2000-01-08', stepMs: 86_400_000 });
    // Two skipped days run on into the missing value of the 5th.
    expect(facts.gaps).toEqual([
      { from: '2000-01-03', to: '2000-01-05', steps: 3 },
      { from: '2000-01-07', to: '2000-01-07', steps: 1 },
    ]);
    expect(stepLabel(facts.stepMs)).toBe('Daily');
    expect(seriesFacts([], [])).toMatchObject({ records: 0, start: null, gaps: [] });
    expect(seriesFacts(['a', 'b'], [1, null]).gaps).toEqual([{ from: 'b', to: 'b', steps: 1 }]);
  });

  it('finds the time stamp and value columns of a stored file', () => {
    expect(seriesColumns(['timestamp', 'value'])).toEqual({ timestamp: 'timestamp', value: 'value' });
    expect(seriesColumns(['Date', 'flow'])).toEqual({ timestamp: 'Date', value: 'flow' });
    expect(seriesColumns(['only'])).toBeNull();
  });

  it('says a file without gaps had its gaps filled at import, and how', () => {
    const entry = { name: 'a.csv', filled_gaps: { method: 'zero', rows: 12 } };
    expect(gapsText([], entry)).toBe('None in the file; 12 rows were filled with zeros at import');
    expect(gapsText([], { name: 'a.csv', filled_gaps: { method: 'linear', rows: 1 } })).toBe('None in the file; 1 row was filled by linear interpolation at import');
    expect(gapsText([], { name: 'a.csv' })).toBe('None');
    expect(gapsText([], { name: 'a.csv', filled_gaps: { method: 'zero', rows: 0 } })).toBe('None');
    expect(gapsText([{ from: '2021-03-02', to: '2021-03-03', steps: 2 }], entry)).toBe('1 (2 missing steps)');
  });
});
