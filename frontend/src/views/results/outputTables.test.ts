import { beforeAll, describe, expect, it } from 'vitest';

import type { CatalogueSeries } from '../../api/results';

import { fixtureOutput } from '../model-config/__tests__/fixtures';
import { customVariable, outputKind, presetPanels, readOutputTable, runPrefixOf } from './outputTables';

const storage = fixtureOutput('Salmon_HBV', 'WatershedStorage.csv');
const forcings = fixtureOutput('Salmon_HBV', 'ForcingFunctions.csv');
const nithSnow = fixtureOutput('Nith', 'run1_SNOW_Daily_Average_ByHRU.csv');

describe('output file names', () => {
  it.each([
    ['WatershedStorage.csv', 'storage'],
    ['run1_WatershedStorage.csv', 'storage'],
    ['ForcingFunctions.csv', 'forcings'],
    ['run1_SNOW_Daily_Average_ByHRU.csv', 'custom'],
    ['SOIL[0]_Monthly_Maximum_BySubbasin.csv', 'custom'],
    ['Hydrographs.csv', undefined],
    ['WatershedStorage.tb0', undefined],
  ])('%s is %s', (name, kind) => expect(outputKind(name)).toBe(kind));

  it('finds the run prefix and the custom variable behind it', () => {
    expect(runPrefixOf(['Raven_errors.txt', 'run1_Hydrographs.csv'])).toBe('run1_');
    expect(runPrefixOf(['Hydrographs.csv'])).toBe('');
    expect(customVariable('run1_SNOW_Daily_Average_ByHRU.csv', 'run1_')).toBe('SNOW');
    expect(customVariable('SOIL[0]_Monthly_Maximum_BySubbasin.csv', '')).toBe('SOIL[0]');
  });
});

describe.skipIf(!storage || !forcings || !nithSnow)('the files Raven wrote for Salmon_HBV and Nith', () => {
  let stored: CatalogueSeries[] = [];
  let forced: CatalogueSeries[] = [];
  beforeAll(() => {
    stored = readOutputTable('WatershedStorage.csv', storage!);
    forced = readOutputTable('ForcingFunctions.csv', forcings!);
  }, 60_000);

  it('reads the watershed storage columns, with "---" and blank names handled', () => {
    const series = stored;
    const rows = storage!.trim().split('\n').length - 1;
    const soil = series.find((s) => s.label === 'Soil Water[2]')!;
    expect(soil.unit).toBe('mm');
    expect(soil.values).toHaveLength(rows);
    expect(soil.values[0]).toBeCloseTo(0.50657);
    expect(soil.timestamps[0]).toBe('1954-01-01');
    // The first row has no rainfall: Raven writes "---".
    expect(series.find((s) => s.label === 'rainfall')!.values[0]).toBeNull();
    expect(series.some((s) => s.label === 'Total')).toBe(true);
    expect(series.some((s) => s.label === 'time' || s.label === 'date' || s.label === 'hour')).toBe(false);
  });

  it('draws storage, snowpack and forcing panels from them, leaving out empty and total columns', () => {
    const series = [...stored, ...forced];
    const store = presetPanels('storage', series);
    expect(store.length).toBeGreaterThan(0);
    const labels = store.flatMap((p) => p.series.map((s) => s.label));
    expect(labels).toContain('Soil Water[0]');
    expect(labels).not.toContain('Glacier Ice');
    expect(labels).not.toContain('Cum. Inputs');
    expect(presetPanels('snowpack', series)[0]!.series.map((s) => s.label)).toContain('Snow');
    const forcing = presetPanels('watershed-forcings', series);
    expect(forcing.map((p) => p.title)).toEqual(expect.arrayContaining(['Precipitation', 'Temperature']));
    // -33333.3 marks a value that is not available.
    const monthlyMin = series.find((s) => s.label === 'temp_monthly_min')!;
    expect(monthlyMin.values.every((v) => v === null)).toBe(true);
    expect(presetPanels('watershed-forcings', []).length).toBe(0);
  });

  it('reads a custom output file by HRU', () => {
    const series = readOutputTable('run1_SNOW_Daily_Average_ByHRU.csv', nithSnow!, 'run1_');
    expect(series).toHaveLength(32);
    expect(series[0]!.label).toBe('SNOW HRU 1');
    expect(series[0]!.timestamps[0]).toBe('2002-10-01');
    expect(series[0]!.unit).toBe('mm');
  });
});
