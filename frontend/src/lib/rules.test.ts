import { describe, expect, it } from 'vitest';

import { filterPaletteEntries, modelFileEntries, type PaletteEntry, projectPageEntries, projectsByRecency } from './commandPalette';
import { documentTitle } from './documentTitle';
import { INTERFACE_DEFAULT_PREFERENCES, mergePreferences } from './preferences';
import { pageOf } from './projectPages';
import { localDateTime, runSecondsLeft, secondsLeft, shortAgo, timeLeftText, updatedAgo } from './relativeTime';
import { slug } from './slug';

describe('mergePreferences', () => {
  it('merges plain objects, replaces arrays and lets null through but not undefined', () => {
    const merged = mergePreferences(
      { a: { b: 1, c: [1, 2], d: { e: 1 } }, f: 'x' },
      { a: { c: [3], d: null, z: undefined }, f: undefined, g: 2 },
    );
    expect(merged).toEqual({ a: { b: 1, c: [3], d: null }, f: 'x', g: 2 });
  });

  it('keeps the interface defaults under stored preferences and does not change them', () => {
    const merged = mergePreferences(INTERFACE_DEFAULT_PREFERENCES, { visualization: { show_grid: false }, theme: 'dark' });
    expect(merged.theme).toBe('dark');
    expect(merged.visualization).toMatchObject({ show_grid: false, export_dpi: 150, line_curve: 'monotone' });
    expect((INTERFACE_DEFAULT_PREFERENCES.visualization as Record<string, unknown>).show_grid).toBe(true);
    expect(mergePreferences(INTERFACE_DEFAULT_PREFERENCES, 'not an object')).toEqual(INTERFACE_DEFAULT_PREFERENCES);
  });
});

describe('documentTitle', () => {
  it.each([
    ['/', 'Projects · Tolvane'],
    ['/settings', 'Settings · Tolvane'],
    ['/project/a/config/editor', 'Model Editor · Tolvane'],
    ['/project/a/config', 'Model Setup · Tolvane'],
    ['/project/a/results/fit', 'Results · Tolvane'],
    ['/project/a/data/Qobs.rvt', 'Data · Tolvane'],
    ['/project/a/file/model.rvp', 'Model Editor · Tolvane'],
    ['/project/a/runner', 'Projects · Tolvane'],
    ['/project/a/scenarios', 'Scenarios · Tolvane'],
    ['/project/a/wiki', 'Wiki · Tolvane'],
  ])('%s is titled %s', (path, title) => {
    expect(documentTitle(path)).toBe(title);
  });
});

describe('the command palette', () => {
  const entry = (id: string, group: string, title: string, subtitle?: string): PaletteEntry => ({ id, group, title, subtitle });
  const projects = Array.from({ length: 9 }, (_, i) => entry(`p${i}`, 'Projects', `Basin ${i}`, `/models/basin-${i}`));
  const entries = [entry('run', 'Run', 'Run model', 'Simulate with the current files'), entry('stop', 'Run', 'Stop run', 'Stop the model run in progress'), ...projects, entry('s', 'Actions', 'Settings')];

  it('shows every entry but at most six projects without a query', () => {
    const shown = filterPaletteEntries(entries, '  ');
    expect(shown.filter((e) => e.group === 'Projects')).toHaveLength(6);
    expect(shown.map((e) => e.id)).toContain('s');
  });

  it('needs every word of the query, in any case, in title, subtitle or keywords', () => {
    expect(filterPaletteEntries(entries, 'RUN stop').map((e) => e.id)).toEqual(['stop']);
    expect(filterPaletteEntries(entries, 'basin-7').map((e) => e.id)).toEqual(['p7']);
    expect(filterPaletteEntries([{ ...entry('k', 'Actions', 'Theme'), keywords: ['appearance'] }], 'appear')).toHaveLength(1);
  });

  it.each([
    ['fit', 'Fit', '/results/fit'],
    ['hydrograph', 'Hydrographs', '/results'],
    ['water balance', 'Hydrographs', '/results'],
    ['diagnostics', 'Diagnostics', '/results/diagnostics'],
    ['output files', 'Output files', '/results/files'],
    ['runs', 'Run', '/run'],
    ['reports', 'Reports', '/results/reports'],
    ['compare', 'Scenarios', '/scenarios'],
  ])('finds the page of "%s" first, before the entries that only mention it', (query, title, path) => {
    const launcher = { id: 'launch-calibration', group: 'Run', title: 'Calibrate…', subtitle: 'Fit parameters to observations' };
    const shown = filterPaletteEntries([launcher, ...projectPageEntries()], query);
    expect(shown[0]).toMatchObject({ title, path });
  });

  it('finds the water balance on both pages that show it', () => {
    expect(filterPaletteEntries(projectPageEntries(), 'water balance').map((e) => e.title)).toEqual(['Hydrographs', 'Fit']);
  });

  it('finds a model file by its name and opens it in the editor, and lists none without a query', () => {
    const all = [...projectPageEntries(), ...modelFileEntries(['Nith.rvi', 'Nith.rvp', 'UW Station.rvt'])];
    expect(filterPaletteEntries(all, 'uw station')[0]).toMatchObject({ title: 'UW Station.rvt', path: '/file/UW%20Station.rvt' });
    expect(filterPaletteEntries(all, '.rvp').map((e) => e.title)).toEqual(['Nith.rvp']);
    expect(filterPaletteEntries(all, '').filter((e) => e.group === 'Model files')).toEqual([]);
  });

  it('caps a query at forty matches', () => {
    const many = Array.from({ length: 50 }, (_, i) => entry(`x${i}`, 'Projects', `Model ${i}`));
    expect(filterPaletteEntries(many, 'model')).toHaveLength(40);
  });

  it('orders projects by their last visit, else their last change', () => {
    const list = [
      { id: 'a', updated_at: '2024-05-01T00:00:00Z' },
      { id: 'b', updated_at: '2024-01-01T00:00:00Z' },
      { id: 'c', updated_at: '2024-03-01T00:00:00Z' },
    ];
    expect(projectsByRecency(list, { b: '2024-06-01T00:00:00Z' }).map((p) => p.id)).toEqual(['b', 'a', 'c']);
  });
});

describe('relative times', () => {
  const now = Date.parse('2024-06-10T12:00:00Z');
  it.each([
    ['2024-06-10T11:59:00Z', 'just now'],
    ['2024-06-10T11:55:00Z', '5m ago'],
    ['2024-06-10T09:00:00Z', '3h ago'],
    ['2024-06-08T11:00:00Z', '2d ago'],
    [undefined, ''],
  ])('the dashboard writes %s as %s', (time, text) => {
    expect(updatedAgo(time, now)).toBe(text);
  });

  it('writes the panels in short units, rounded', () => {
    expect(shortAgo('2024-06-10T11:59:30Z', now)).toBe('now');
    expect(shortAgo('2024-06-10T11:59:00Z', now)).toBe('1m');
    expect(shortAgo('2024-06-10T10:20:00Z', now)).toBe('2h');
    expect(shortAgo('2024-06-08T00:00:00Z', now)).toBe('3d');
  });

  it('writes older moments as dates in the date format chosen', () => {
    expect(updatedAgo('2024-05-01T12:00:00', now)).toBe('2024-05-01');
    expect(shortAgo('2024-05-01T12:00:00', now, { date: 'DD/MM/YYYY', time: '24h' })).toBe('01/05/2024');
    expect(updatedAgo('2024-05-01T12:00:00', now, { date: 'MM/DD/YYYY', time: '24h' })).toBe('05/01/2024');
  });
});

describe('project pages and slugs', () => {
  it('finds the page with the longest matching path', () => {
    expect(pageOf('/results/fit')?.id).toBe('results');
    expect(pageOf('/calibrationx')).toBeUndefined();
  });

  it.each([
    [':RainSnowFraction', 'rainsnowfraction'],
    ['SOIL[0]', 'soil-0'],
    ['  Model files  ', 'model-files'],
  ])('slugs %s as %s', (name, expected) => {
    expect(slug(name)).toBe(expected);
  });
});

describe('moments in the user\'s date formats', () => {
  it('writes a local moment as the preferences ask, YYYY-MM-DD and 24 hours by default', () => {
    const moment = new Date(2026, 11, 17, 4, 14).getTime();
    expect(localDateTime(moment)).toBe('2026-12-17 04:14');
    expect(localDateTime(moment, { date: 'DD/MM/YYYY', time: '12h' })).toBe('17/12/2026 4:14 AM');
    expect(localDateTime('not a date')).toBe('');
    expect(localDateTime(null)).toBe('');
  });
});

describe('the time left of step-by-step work', () => {
  const now = Date.parse('2026-12-24T12:10:00Z');
  it.each([
    ['10 of 40 steps in 10 minutes', '2026-12-24T12:00:00Z', 10, 40, 1800],
    ['no step done yet', '2026-12-24T12:00:00Z', 0, 40, null],
    ['all done', '2026-12-24T12:00:00Z', 40, 40, null],
    ['no start', null, 10, 40, null],
  ] as const)('%s', (_, started, done, total, left) => {
    expect(secondsLeft(started, done, total, now)).toBe(left);
  });
  it('says it in words', () => {
    expect([timeLeftText(20), timeLeftText(1800), timeLeftText(4000)]).toEqual(['under a minute left', 'about 30 min left', 'about 1 h 07 min left']);
  });
});

describe('the time left of one run', () => {
  const now = Date.parse('2026-12-24T12:10:00Z');
  it.each([
    ['a quarter done in 10 minutes', '2026-12-24T12:00:00Z', 0.25, 1800],
    ['too little done to tell', '2026-12-24T12:00:00Z', 0.01, null],
    ['done', '2026-12-24T12:00:00Z', 1, null],
    ['no progress reported', '2026-12-24T12:00:00Z', null, null],
    ['not started', null, 0.5, null],
  ] as const)('%s', (_, started, progress, left) => {
    expect(runSecondsLeft(started, progress, now)).toBe(left);
  });
});
