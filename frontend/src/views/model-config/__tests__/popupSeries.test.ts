import { describe, expect, it } from 'vitest';

import type { HydrographSeries } from '../../../api/results';
import type { MapFeature } from '../map/mapLayers';
import { popupPoints, popupSeries, readCatalogueSeries } from '../map/popupSeries';

const FORCING = ':MultiData\n  2001-01-01 00:00:00 1.0 2\n  :Parameters PRECIP TEMP_DAILY_MIN TEMP_DAILY_MAX\n  :Units mm/d degC degC\n  1.5 -2 5\n  0 -3 4\n:EndMultiData\n';
const feature = (over: Partial<MapFeature>): MapFeature => ({ id: 'f', kind: 'gauge', name: 'Upper', positions: [[45, -75]], colourKey: 'x', details: [], ...over });
const hydro = (variable: string, role: string): HydrographSeries => ({ variable, unit: 'm3/s', role, source: 'Hydrographs.csv', timestamps: ['2001-01-01'], values: [1] });
const catalogue = readCatalogueSeries({
  series: [
    { id: 'hydro:0', label: 'Upper storage', role: 'storage', source: 'WatershedStorage.csv', timestamps: ['2001-01-01', '2001-01-02'], values: [1, 'x'] },
    { id: 'hydro:1', label: 'Upper (observed)', role: 'observed', source: 'Hydrographs.csv', timestamps: ['2001-01-01'], values: [3] },
    { label: 'no id' },
  ],
});

describe('the series a map popup shows', () => {
  it('reads the catalogue defensively', () => {
    expect(readCatalogueSeries(null)).toEqual([]);
    expect(readCatalogueSeries({ series: 'x' })).toEqual([]);
    expect(catalogue.map((s) => s.id)).toEqual(['hydro:0', 'hydro:1']);
    expect(catalogue[0]).toMatchObject({ variable: 'Upper storage', values: [1, null] });
  });

  it('shows a gauge its forcing file\'s inline data, the second variable beside the first', () => {
    const files = new Map([['Upper.rvt', FORCING]]);
    const chosen = popupSeries(feature({ file: 'data/Upper.rvt', variables: ['PRECIP', 'TEMP_DAILY_MAX'] }), [], { catalogue, files })!;
    expect(chosen.title).toBe('Forcing time series');
    expect(chosen.primary.name).toBe('Upper · PRECIP');
    expect(chosen.primary.series.values).toEqual([1.5, 0]);
    expect(chosen.primary.series.timestamps).toEqual(['2001-01-01 00:00:00', '2001-01-02 00:00:00']);
    expect(chosen.secondary).toMatchObject({ name: 'TEMP_DAILY_MAX (degC)', series: { unit: 'degC', values: [5, 4] } });
    // Without the gauge's own list the file's variables are taken.
    expect(popupSeries(feature({ file: 'Upper.rvt' }), [], { files })!.secondary!.series.values).toEqual([-2, -3]);
  });

  it('falls back to the best catalogue series, measured roles first where they are preferred', () => {
    // A gauge without inline data takes the best match, whatever its role.
    expect(popupSeries(feature({ tokens: ['Upper storage'] }), [], { catalogue })!.primary.series).toMatchObject({ id: 'hydro:0' });
    // An outlet prefers the observed series though the storage one matches better.
    const outlet = feature({ kind: 'outlet', tokens: ['Upper storage'] });
    expect(popupSeries(outlet, [], { catalogue })).toMatchObject({ title: 'Hydrograph', primary: { name: 'Upper (observed)' } });
    // The run's own hydrographs come first.
    expect(popupSeries(outlet, [hydro('Upper [m3/s]', 'simulated')], { catalogue })!.primary.name).toBe('Upper (simulated)');
    expect(popupSeries(feature({ kind: 'hru', tokens: ['Nowhere'] }), [], { catalogue })).toBeUndefined();
  });

  it('takes an unreadable or missing file as no inline data', () => {
    expect(popupSeries(feature({ file: 'gone.rvt', tokens: ['zzz'] }), [], { files: new Map([['other.rvt', FORCING]]) })).toBeUndefined();
    expect(popupSeries(feature({ file: 'Upper.csv', tokens: ['zzz'] }), [], { files: new Map([['Upper.csv', FORCING]]) })).toBeUndefined();
  });

  it('keeps the points whose stamp falls on a day of the period, its last day whatever the hour', () => {
    const timestamps = ['2001-01-01 23:00:00', '2001-01-02T00:00:00Z', '2001-01-03 12:00:00', '2001-01-04', 'no date'];
    const primary = { name: 'Upper', series: { ...hydro('Upper', 'simulated'), timestamps, values: [1, 2, 3, 4, 5] } };
    const kept = (period?: { start: string; end: string }) => popupPoints({ title: 'T', primary }, period && { name: 'P', ...period }).primary;
    expect(kept({ start: '2001-01-02', end: '2001-01-03' })).toEqual([2, 3]);
    // Every point, also one without a date, belongs to "All".
    expect(kept()).toEqual([1, 2, 3, 4, 5]);
  });
});
