import { describe, expect, it } from 'vitest';

import type { ValidationIssue } from '../../api/execution';
import { localDateTime } from '../../lib/relativeTime';
import { type BlockerItem, blockerLists, FORCING_SUGGESTION, issueItem, itemAction, itemDetail, panelText, RAVEN_ITEM_ID, withoutRepeats } from './blockers';
import { coverageState, coverageWarnings, enabledOutputsText, readOutputOptions } from './outputs';
import { primaryRviLink } from './PeriodMismatchLink';
import { recentRunsDescription, runTime, statusColour, statusWord } from './recentRuns';
import { completionText, failureText, healthNote } from './RunBanners';
import { countsColour } from '../../runs/runHealth';
import { fileList, savedAfterRun, staleFromRunState } from './staleResults';

const issue = (extra: Partial<ValidationIssue>): ValidationIssue => ({ severity: 'error', category: 'files', message: 'x', file: null, line: null, suggestion: null, ...extra });

describe('blocker items', () => {
  it.each<[Partial<ValidationIssue> | string, Partial<BlockerItem>]>([
    [{ file: 'model.rvp', field: 'SOIL_CLASSES', category: 'parameters' }, { title: 'model.rvp · SOIL_CLASSES', severity: 'error' }],
    [{ file: 'model.rvh', category: 'structure', severity: 'warning' }, { title: 'model.rvh · structure', severity: 'warning' }],
    [{ category: 'files' }, { title: 'files' }],
    [{ category: null }, { title: 'Model setup' }],
    ['StartDate is required in RVI file', { title: 'Model setup', message: 'StartDate is required in RVI file', severity: 'error' }],
  ])('titles %j', (source, expected) => {
    expect(issueItem(typeof source === 'string' ? source : issue(source), 'i')).toMatchObject(expected);
  });

  it('shows two reports of one missing .rvh once', () => {
    const items = [
      issueItem(issue({ file: 'model.rvh', message: 'model.rvh is missing', category: 'files' }), 'a'),
      issueItem(issue({ file: 'Model.RVH', message: 'Watershed file not found', category: 'structure' }), 'b'),
      issueItem(issue({ file: 'model.rvp', message: 'model.rvp is missing' }), 'c'),
      issueItem(issue({ message: 'Same words' }), 'd'),
      issueItem(issue({ message: 'Same words' }), 'e'),
    ];
    expect(withoutRepeats(items).map((i) => i.id)).toEqual(['a', 'c', 'd']);
  });

  it('lists errors and warnings from every source in order', () => {
    const { errors, warnings } = blockerLists({
      refused: [issue({ message: 'Refused' })],
      check: { is_valid: false, errors: [issue({ message: 'Refused' }), issue({ message: 'Check error' })], warnings: [issue({ severity: 'warning', message: 'Check warning' })] },
      setup: { errors: ['Setup error'], warnings: ['Setup warning'] },
      forcingReasons: ['Referenced forcing file "a.rvt" is missing from the model input folder.'],
      raven: { available: false, message: undefined },
    });
    expect(errors.map((e) => e.message)).toEqual([
      'Refused',
      'Check error',
      'Setup error',
      'Referenced forcing file "a.rvt" is missing from the model input folder.',
      'Raven executable is not configured or not reachable.',
    ]);
    expect(errors[3]).toMatchObject({ title: 'Forcing data', suggestion: FORCING_SUGGESTION });
    expect(errors[4]).toMatchObject({ id: RAVEN_ITEM_ID, title: 'Raven executable' });
    expect(warnings.map((w) => [w.severity, w.message])).toEqual([
      ['warning', 'Check warning'],
      ['warning', 'Setup warning'],
    ]);
  });
});

describe('blocker panel texts', () => {
  const ready = {
    checkState: 'loaded' as const,
    checkValid: true,
    checkError: undefined,
    setupCanRun: true,
    forcingReady: true,
    ravenAvailable: true,
    ravenMessage: undefined,
    refused: false,
    errors: [] as BlockerItem[],
    warnings: [] as BlockerItem[],
  };
  const item = (id: string, severity: 'error' | 'warning' = 'error'): BlockerItem => ({ id, severity, title: 't', message: 'm' });

  it('is hidden when nothing stands in the way', () => {
    expect(panelText(ready).hidden).toBe(true);
    expect(panelText({ ...ready, refused: true }).hidden).toBe(false);
  });

  it('names the missing Raven path when that is the only problem', () => {
    const t = panelText({ ...ready, ravenAvailable: false, ravenMessage: 'Raven executable not found at /x', errors: [item(RAVEN_ITEM_ID)] });
    expect(t).toMatchObject({ hidden: false, ravenOnly: true, tone: 'error', title: 'Raven executable not found at /x', description: 'Browse to the executable or paste its path, then save.' });
    expect(panelText({ ...ready, ravenAvailable: false, errors: [item(RAVEN_ITEM_ID)], warnings: [item('w', 'warning')] }).ravenOnly).toBe(false);
  });

  it.each([
    [{ checkState: 'loading' as const }, 'Validating model…', 'Checking Raven inputs against the backend validator.', 'warning'],
    [{ checkState: 'failed' as const, checkError: 'The Tolvane API answered 500' }, 'Validation issues', 'The Tolvane API answered 500', 'error'],
    [{ checkState: 'failed' as const }, 'Validation issues', 'Could not load validation results.', 'error'],
    [{ checkValid: false, errors: [item('a')] }, 'Validation issues', '1 issue must be fixed before running.', 'error'],
    [{ checkValid: false, errors: [item('a'), item('b')] }, 'Validation issues', '2 issues must be fixed before running.', 'error'],
    [{ warnings: [item('w', 'warning')] }, 'Validation warnings', '1 warning — you can still run.', 'warning'],
    [{ warnings: [item('w', 'warning'), item('v', 'warning')] }, 'Validation warnings', '2 warnings — you can still run.', 'warning'],
  ])('%j reads %s / %s', (facts, title, description, tone) => {
    expect(panelText({ ...ready, ...facts })).toMatchObject({ title, description, tone });
  });

  it('links an item to its file, to creating it, or to the setup page', () => {
    const files = ['model.rvi', 'model.rvh'];
    const at = (file?: string) => itemAction({ ...item('x'), file }, 'p1', files);
    expect(at('Model.rvh')).toEqual({ label: 'Open', to: '/project/p1/file/model.rvh' });
    expect(at('model.rvt')).toEqual({ label: 'Create', to: '/project/p1/config?focus=rvt' });
    expect(at('.rvc')).toEqual({ label: 'Create', to: '/project/p1/config?focus=rvc' });
    expect(at('data.csv')).toEqual({ label: 'Review', to: '/project/p1/config' });
    expect(at(undefined)).toEqual({ label: 'Review', to: '/project/p1/config' });
  });

  it("leaves a bare extension the message already names out of the item's second line", () => {
    expect(itemDetail({ ...item('x'), message: 'No .rvh file found', file: '.rvh', suggestion: 'Create one' })).toBe('Create one');
    expect(itemDetail({ ...item('x'), message: 'Bad value', file: 'model.rvp', suggestion: 'Fix it' })).toBe('model.rvp · Fix it');
    // A data-driven method without its data is shown with the .rvi line that names it.
    const pet = issueItem({ severity: 'error', category: 'forcing', message: ':Evaporation PET_DATA reads PET from the gauges, but no data for it is provided at gauge Gauge1.', file: 'Irondequoit.rvi', line: 17, suggestion: 'Add PET.' }, 'p');
    expect(pet.severity).toBe('error');
    expect(itemDetail(pet)).toBe('Irondequoit.rvi, line 17 · Add PET.');
    expect(itemDetail({ ...item('x'), message: 'Nothing', file: '.rvh' })).toBe('.rvh');
  });
});

describe('run page texts', () => {
  it('writes the banners', () => {
    expect(completionText({ message: 'Successful Simulation', warnings: ['a', 'b'] })).toBe('Completed — Successful Simulation (a; b)');
    expect(completionText({ message: 'Successful Simulation', warnings: null })).toBe('Completed — Successful Simulation');
    // The health line does not say again what the banner says, and no count is yellow at 0.
    const text = completionText({ message: 'Successful Simulation', warnings: ['Storage goes negative'] });
    expect(healthNote(text, ['Storage goes negative'])).toBeNull();
    expect(healthNote(text, ['Mass-balance error reaches 2 mm'])).toBe('Mass-balance error reaches 2 mm');
    expect([countsColour(0, 0), countsColour(0, 2), countsColour(1, 0)]).toEqual(['teal', 'yellow', 'red']);
    expect(failureText({ status: 'failed', message: 'Raven run failed', firstError: 'ERROR : no file' })).toBe('Run failed — ERROR : no file');
    expect(failureText({ status: 'failed', message: 'Raven run failed', firstError: null })).toBe('Run failed — Raven run failed');
    expect(failureText({ status: 'cancelled', message: 'Execution stopped', firstError: null })).toBe('Run cancelled — Execution stopped');
  });

  it('describes the recent runs', () => {
    expect(recentRunsDescription(0)).toBe('Each model run appears here.');
    expect(recentRunsDescription(1)).toBe('1 run in total. The latest five are shown.');
    expect(recentRunsDescription(7)).toBe('7 runs in total. The latest five are shown.');
    expect(statusWord('completed')).toBe('Completed');
    expect(['completed', 'failed', 'running', 'queued', 'pending', 'paused', 'cancelled'].map(statusColour)).toEqual(['teal', 'red', 'blue', 'blue', 'blue', 'yellow', 'gray']);
    expect(runTime({ completed_at: null, started_at: null })).toBe('—');
    expect(runTime({ completed_at: '2024-03-05T14:07:00', started_at: '2024-03-05T14:00:00' })).toBe('2024-03-05 14:07');
    expect(runTime({ completed_at: null, started_at: '2024-03-05T14:00:00' }, { date: 'DD/MM/YYYY', time: '12h' })).toBe('05/03/2024 2:00 PM');
  });

  it('opens the .rvi Raven runs for a period mismatch', () => {
    expect(primaryRviLink('p', 'salmon.rvi', ['salmon.rvi', 'model.rvi'])).toBe('/project/p/config/editor?file=salmon.rvi');
    expect(primaryRviLink('p', 'model.rvi', ['b.rvp'])).toBe('/project/p/config');
    expect(primaryRviLink('p', undefined, [])).toBe('/project/p/config');
  });
});

describe('results output', () => {
  const answer = {
    rvi_filename: 'model.rvi',
    options: [
      { id: 'hydrographs', label: 'Hydrographs', enabled: true, kind: 'standard' },
      { id: 'storage', label: 'Watershed storage', enabled: true, kind: 'optional' },
      { id: 'forcings', label: 'Forcing functions', enabled: false, kind: 'optional' },
    ],
    presets: [{ id: 'full', label: 'Full', description: 'Everything', option_ids: ['storage', 'forcings'], results_summary: 'All plots' }, { label: 'no id' }],
    enabled_option_ids: ['storage'],
    coverage: { hydrograph: 'ready', snowpack: 'missing_config', watershedForcings: 'missing_config', explore: 'needs_run' },
  };

  it('reads the output options answer', () => {
    const o = readOutputOptions(answer);
    expect(o.presets.map((p) => p.id)).toEqual(['full']);
    expect(enabledOutputsText(o)).toBe('Watershed storage');
    expect(enabledOutputsText({ ...o, options: o.options.slice(0, 1) })).toBe('Only standard Raven outputs. Add optional outputs for richer Results plots.');
    expect(readOutputOptions(null)).toMatchObject({ options: [], presets: [], rvi_filename: null });
  });

  it('says what each coverage state means', () => {
    expect(coverageState('ready').text).toBe('Ready after run');
    expect(coverageState('ready', true).text).toBe('Shown in Results');
    expect(coverageState('missing_config').text).toBe('Needs RVI config');
    expect(coverageState('needs_run').text).toBe('Run required');
    expect(coverageWarnings(answer.coverage)).toBe(
      'Snowpack plots need a snow-capable model chain in the RVI. Watershed forcings need input forcing CSVs or :WriteForcingFunctions in the RVI.',
    );
    expect(coverageWarnings({ snowpack: 'ready' })).toBe('');
  });
});

describe('results of earlier model files', () => {
  type Changed = { name: string; saved_at: string | null }[];
  const answer = (status: 'missing' | 'stale' | 'current', changed: Changed, files_read_at: string | null = '2026-12-17T04:58:00Z') => ({
    status,
    last_run_at: status === 'missing' ? null : '2026-12-17T05:00:00Z',
    files_read_at: status === 'missing' ? null : files_read_at,
    changed_at: changed.filter((f) => f.saved_at).at(-1)?.saved_at ?? null,
    changed_files: changed,
  });
  it('takes the server\u2019s answer, which names redirected and named files by their place in the model folder', () => {
    const changed = [
      { name: 'model.rvl', saved_at: '2026-12-17T05:08:00Z' },
      { name: 'data_obs/flow.rvt', saved_at: '2026-12-17T05:10:00Z' },
      { name: 'gone.rvt', saved_at: null },
    ];
    expect(staleFromRunState(answer('stale', changed))).toEqual({
      files: ['data_obs/flow.rvt', 'model.rvl'],
      removed: ['gone.rvt'],
      modified: '2026-12-17T05:10:00Z',
      lastRun: '2026-12-17T04:58:00Z',
      started: true,
    });
    // A run that kept no list of the files it read is measured from its end.
    expect(staleFromRunState(answer('stale', changed, '2026-12-17T05:00:00Z'))).toMatchObject({ lastRun: '2026-12-17T05:00:00Z', started: false });
    expect(staleFromRunState(answer('stale', [{ name: 'gone.rvt', saved_at: null }]))).toMatchObject({ files: [], removed: ['gone.rvt'], modified: null });
    expect(staleFromRunState(answer('current', []))).toBeNull();
    expect(staleFromRunState(answer('missing', []))).toBeNull();
    // Not answered yet.
    expect(staleFromRunState(undefined)).toBeNull();
  });

  it('lists every file changed since the run read them, and says when each thing happened in the user\u2019s formats', () => {
    const stale = staleFromRunState(answer('stale', [{ name: 'm.rvp', saved_at: '2026-12-17T05:08:00Z' }, { name: 'm.rvt', saved_at: '2026-12-17T05:10:00Z' }]))!;
    const at = (iso: string) => localDateTime(iso, { date: 'DD/MM/YYYY', time: '24h' });
    const [saved, ran] = [at(stale.modified!), at(stale.lastRun)];
    // The same day as today: the times alone.
    expect(savedAfterRun(stale, { date: 'DD/MM/YYYY', time: '24h' }, new Date('2026-12-17T05:30:00Z'))).toBe(
      `m.rvp and m.rvt were saved at ${saved.split(' ')[1]}, after the last run started at ${ran.split(' ')[1]}`,
    );
    // Another day: each time with its date.
    expect(savedAfterRun({ ...stale, files: ['m.rvp'] }, { date: 'DD/MM/YYYY', time: '24h' }, new Date('2027-01-03T12:00:00Z'))).toBe(`m.rvp was saved at ${saved}, after the last run started at ${ran}`);
    expect(savedAfterRun({ ...stale, files: ['m.rvp'], removed: ['a.rvt'], started: false }, { date: 'DD/MM/YYYY', time: '24h' }, new Date('2027-01-03T12:00:00Z'))).toBe(
      `m.rvp was saved at ${saved} and a.rvt was removed, after the last run at ${ran}`,
    );
    expect(fileList(['a', 'b', 'c'])).toBe('a, b and c');
  });
});
