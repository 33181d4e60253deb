import { describe, expect, it } from 'vitest';

import { clockOf, parseRvi, PROCESSES_WARNING, timeStepHours, withTickedOptions, writeRvi } from '../visual/rviModel';
import { fixtureText } from './fixtures';

const BASIC = [
  ':StartDate       2002-10-01 00:00:00',
  ':Duration        730                # two years',
  ':TimeStep        1.0',
  ':RunName         run1',
  ':Routing             ROUTE_HYDROLOGIC',
  ':HydrologicProcesses',
  '  :Precipitation     PRECIP_RAVEN       ATMOS_PRECIP     MULTIPLE',
  '  :ProcessGroup',
  '  :Baseflow          BASE_LINEAR        SOIL[1]          SURFACE_WATER',
  ':EndHydrologicProcesses',
  ':CustomOutput MONTHLY MAXIMUM RUNOFF BY_BASIN',
].join('\n');

describe('.rvi visual editor', () => {
  it('reads the settings, methods, processes and outputs', () => {
    const { config, warnings } = parseRvi(BASIC);
    expect(warnings).toEqual([]);
    expect(config).toMatchObject({ startDate: '2002-10-01', duration: 730, timeStep: 24, runName: 'run1' });
    expect(config.methods.routing).toBe('ROUTE_HYDROLOGIC');
    expect(config.processes.map((p) => p.type)).toEqual(['Precipitation', 'Baseflow']);
    expect(config.customOutputs).toEqual([{ frequency: 'MONTHLY', statistic: 'MAXIMUM', variable: 'RUNOFF', aggregation: 'BY_BASIN' }]);
  });

  it('is read-only when a process block gives no process', () => {
    expect(parseRvi(`# a long enough header comment for the rule to apply to this file at all\n:HydrologicProcesses\n  :Odd\n:EndHydrologicProcesses`).warnings).toEqual([PROCESSES_WARNING]);
  });

  it('round trips unchanged, and on the Nith model too', () => {
    expect(writeRvi(parseRvi(BASIC).config, BASIC)).toBe(BASIC);
    const nith = fixtureText('Nith', 'Nith.rvi');
    if (nith) expect(writeRvi(parseRvi(nith).config, nith)).toBe(nith);
  });

  it('replaces changed values where they stand, keeping spacing and comments', () => {
    const { config } = parseRvi(BASIC);
    const out = writeRvi({ ...config, duration: 365, runName: 'run2', timeStep: 6, methods: { ...config.methods, routing: 'ROUTE_NONE' } }, BASIC);
    expect(out.split('\n').slice(0, 5)).toEqual([
      ':StartDate       2002-10-01 00:00:00',
      ':Duration        365                # two years',
      ':TimeStep        06:00:00',
      ':RunName         run2',
      ':Routing             ROUTE_NONE',
    ]);
  });

  it('keeps lines of the process block it does not read when a process changes', () => {
    const { config } = parseRvi(BASIC);
    const processes = [config.processes[0]!, { ...config.processes[1]!, algorithm: 'BASE_POWER_LAW' }, { type: 'Percolation', algorithm: 'PERC_LINEAR', from: 'SOIL[0]', to: 'SOIL[1]' }];
    const out = writeRvi({ ...config, processes }, BASIC).split('\n');
    expect(out.slice(5, 11)).toEqual([
      ':HydrologicProcesses',
      '  :Precipitation     PRECIP_RAVEN       ATMOS_PRECIP     MULTIPLE',
      '  :ProcessGroup',
      '  :Baseflow          BASE_POWER_LAW        SOIL[1]          SURFACE_WATER',
      expect.stringMatching(/^ {2}:Percolation +PERC_LINEAR +SOIL\[0\] +SOIL\[1\]$/),
      ':EndHydrologicProcesses',
    ]);
  });

  it('writes new outputs and algorithm parameters before an appended :End when the file has none', () => {
    const { config } = parseRvi(BASIC);
    const ticked = withTickedOptions(config, new Set(['custom_snow']));
    const processes = [{ ...config.processes[0]!, algorithm: 'RAINSNOW_HBV', params: { tt: 0, ttint: 2 } }, config.processes[1]!];
    const out = writeRvi({ ...ticked, processes }, BASIC);
    expect(out).toContain(':CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:CustomOutput MONTHLY MAXIMUM RUNOFF BY_BASIN');
    expect(out).toContain(':AlgorithmParameters RAINSNOW_HBV\n  TT 0\n  TTINT 2\n:EndAlgorithmParameters\n:End');
  });

  it('reads time steps as clock or days and writes them as clock', () => {
    expect([timeStepHours('1.0'), timeStepHours('06:00:00'), timeStepHours('0:30'), timeStepHours('x'), timeStepHours('0')]).toEqual([24, 6, 0.5, undefined, undefined]);
    expect([clockOf(24), clockOf(0.0001), clockOf(1.5)]).toEqual(['24:00:00', '00:00:01', '01:30:00']);
  });

  it('follows a changed duration in :EndDate when the file has no :Duration', () => {
    const text = ':StartDate 2000-01-01 00:00:00\n:EndDate 2000-01-11 00:00:00\n';
    const { config } = parseRvi(text);
    expect(config.duration).toBe(10);
    expect(writeRvi({ ...config, duration: 20 }, text)).toBe(':StartDate 2000-01-01 00:00:00\n:EndDate 2000-01-21 00:00:00\n');
  });

  it('reads the last of :EndDate and :Duration, as Raven does, and keeps both in step', () => {
    const endThenDays = ':StartDate 2000-01-01 00:00:00\n:EndDate 2000-01-11 00:00:00\n:Duration 30\n';
    expect(parseRvi(endThenDays).config.duration).toBe(30);
    expect(parseRvi(':StartDate 2000-01-01 00:00:00\n:Duration 30\n:EndDate 2000-01-11 00:00:00\n').config.duration).toBe(10);
    expect(writeRvi({ ...parseRvi(endThenDays).config, duration: 20 }, endThenDays)).toBe(
      ':StartDate 2000-01-01 00:00:00\n:EndDate 2000-01-21 00:00:00\n:Duration 20\n',
    );
  });

  it('writes an empty file whole', () => {
    const out = writeRvi(parseRvi('', 'NO_LEAP').config, '', '2024-02-03');
    expect(out).toContain(':Calendar NO_LEAP');
    expect(out).toContain(':TimeStep 24:00:00');
    expect(out.trimEnd().endsWith(':End')).toBe(true);
  });
});

describe('.rvi lines that qualify a process, and a missing run name', () => {
  const nith = fixtureText('Nith', 'Nith.rvi');

  it.skipIf(!nith)('reads Nith: :-->Overflow stays with the process above it, CapillaryRise keeps its algorithm', () => {
    const { config } = parseRvi(nith!);
    expect(config.processes.some((p) => p.type.startsWith('-->'))).toBe(false);
    const owner = config.processes.find((p) => (p.conditions ?? []).some((c) => c.includes(':-->Overflow')));
    expect(owner).toBeDefined();
    expect(config.processes.find((p) => p.type === 'CapillaryRise')?.algorithm).toBe('CRISE_HBV');
  });

  it('writes a condition with its process when the processes are reordered or one is removed', () => {
    const text = [
      ':HydrologicProcesses',
      '  :SnowBalance       SNOBAL_SIMPLE_MELT SNOW             PONDED_WATER',
      '    :-->Conditional HRU_TYPE IS_NOT GLACIER',
      '  :Infiltration      INF_HBV            PONDED_WATER     MULTIPLE',
      ':EndHydrologicProcesses',
    ].join('\n');
    const { config } = parseRvi(text);
    expect(config.processes).toHaveLength(2);
    const swapped = writeRvi({ ...config, processes: [config.processes[1]!, config.processes[0]!] }, text);
    expect(swapped.split('\n').map((l) => l.trim())).toEqual([
      ':HydrologicProcesses',
      ':Infiltration      INF_HBV            PONDED_WATER     MULTIPLE',
      ':SnowBalance       SNOBAL_SIMPLE_MELT SNOW             PONDED_WATER',
      ':-->Conditional HRU_TYPE IS_NOT GLACIER',
      ':EndHydrologicProcesses',
    ]);
    const removed = writeRvi({ ...config, processes: [config.processes[1]!] }, text);
    expect(removed).not.toContain('-->Conditional');
  });

  it('has no run name without :RunName, and adds one only when given', () => {
    const text = ':StartDate 2000-01-01 00:00:00\n:Duration 10\n';
    const { config } = parseRvi(text);
    expect(config.runName).toBe('');
    expect(writeRvi(config, text)).toBe(text);
    expect(writeRvi({ ...config, runName: 'run7' }, text).split('\n')[0]).toBe(':RunName run7');
  });
});
