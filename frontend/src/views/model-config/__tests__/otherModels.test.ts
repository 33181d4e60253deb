import { describe, expect, it } from 'vitest';

import { diagramSvg } from '../diagram/diagramExport';
import { buildDiagram, columnOf, COLUMNS, diagramProcesses, exportName, layoutDiagram } from '../diagram/diagramGraph';
import { buildMapLayers, validTileUrl } from '../map/mapLayers';
import { formatNumber, splitRow, visualSafety } from '../visual/frame';
import { defaultUniform, parseRvc, writeRvc } from '../visual/rvcModel';
import { parseRvh, writeRvh, writeNewRvh } from '../visual/rvhModel';
import { parseRvt, pointsFromCsv, rvtRole, writeRvt } from '../visual/rvtModel';
import { mainFiles } from '../mainFiles';
import { mainManifest, readiness, slotFile } from '../workflow/slots';
import { ravenCalendar, starterContent } from '../workflow/starters';
import { fixtureText } from './fixtures';

const RVH = [
  ':SubBasins',
  '  :Attributes   NAME  DOWNSTREAM_ID  PROFILE  REACH_LENGTH  GAUGED',
  '  :Units        none  none           none     km            none',
  '  1   Up     2    DEFAULT  _AUTO  0',
  '  2   Down  -1    DEFAULT  12.5   1',
  ':EndSubBasins',
  ':HRUs',
  '  :Attributes AREA ELEVATION LATITUDE LONGITUDE BASIN_ID LAND_USE_CLASS VEG_CLASS SOIL_PROFILE AQUIFER_PROFILE TERRAIN_CLASS SLOPE ASPECT',
  '  :Units km2 m deg deg none none none none none none deg deg',
  '  1   10.0  300  43.5  -80.5  1  AGRI  CROP  P1  [NONE]  [NONE]  1.2  180',
  '  2   20.0  310  95.0  -80.6  2  AGRI  CROP  P1  [NONE]  [NONE]  1.0  90',
  '  3   5.0   320  43.6',
  ':EndHRUs',
].join('\n');

describe('number rule and rows', () => {
  it.each([[5, '5.0'], [0.1 + 0.2, '0.3'], [1 / 3, '0.33333333'], [Number.NaN, '0'], [-2, '-2.0']])('writes %s as %s', (v, text) => expect(formatNumber(v)).toBe(text));
  it('splits rows at commas or blanks and drops a trailing comma', () => {
    expect(splitRow('  A, 1.0,  2,').map((c) => c.text)).toEqual(['A', '1.0', '2']);
    expect(splitRow('  NAME 0.5, 2').map((c) => c.text)).toEqual(['NAME', '0.5', '2']);
    expect(splitRow('1  a  b').map((c) => c.text)).toEqual(['1', 'a', 'b']);
  });
});

describe('visual safety', () => {
  it.each([
    ['a.rvh', '# calibrated 2020\n:SubBasins\n:EndSubBasins', 'codeOnly'],
    ['a.rvp', '# calibrated 2020\n:RedirectToFile x.rvp', 'mergeSafe'],
    ['a.rvc', ':UniformInitialConditions SOIL[0] 5', 'visualSafe'],
    ['a.rvi', ':Anything', 'mergeSafe'],
    ['a.txt', 'x', 'codeOnly'],
    ['a.rvh', '', 'visualSafe'],
  ])('%s with %j is %s', (name, text, status) => expect(visualSafety(name, text, []).status).toBe(status));
  it('makes an observation fragment read-only', () => expect(visualSafety('o.rvt', ':ObservationData HYDROGRAPH 1\n:EndObservationData', [], 'observation_fragment').canWrite).toBe(false));
});

describe('.rvh', () => {
  it('reads rows positionally and skips HRU rows with fewer than nine parts', () => {
    const { config } = parseRvh(RVH);
    expect(config.subbasins.map((s) => [s.id, s.downstream, s.reachLength, s.gauged])).toEqual([[1, 2, 0, false], [2, -1, 12.5, true]]);
    expect(config.hrus.map((h) => h.id)).toEqual([1, 2]);
  });
  it('keeps the layout and values like _AUTO while patching an edit', () => {
    const { config } = parseRvh(RVH);
    expect(writeRvh(config, RVH)).toBe(RVH);
    const out = writeRvh({ ...config, hrus: config.hrus.map((h) => (h.id === 1 ? { ...h, area: 11.5 } : h)) }, RVH);
    expect(out).toBe(RVH.replace('  1   10.0  300', '  1   11.5  300'));
  });
  it('generates subbasins for a bare count', () => {
    const out = writeNewRvh({ subbasins: [], hrus: [], subbasinCount: 3 }, '2024-01-01');
    expect(out).toContain('  1, Sub1, -1, DEFAULT, 50.0, 1\n  2, Sub2, 1, DEFAULT, 50.0, 0\n  3, Sub3, 2, DEFAULT, 50.0, 0');
  });
  it('round trips the Nith watershed', () => {
    const nith = fixtureText('Nith', 'Nith.rvh');
    if (nith) expect(writeRvh(parseRvh(nith).config, nith)).toBe(nith);
  });
});

describe('.rvc', () => {
  it('reads uniform values with their range and patches an edit in place', () => {
    const text = ':UniformInitialConditions SNOW 12   # winter\n';
    const { config } = parseRvc(text);
    expect(config.uniform).toEqual([{ variable: 'SNOW', value: 12 }]);
    expect(writeRvc({ ...config, uniform: [{ variable: 'SNOW', value: 20 }] }, text)).toBe(':UniformInitialConditions SNOW 20.0   # winter\n');
  });
  it('keeps defaults out of the file until they are applied', () => {
    // An HRU table alone: the uniform defaults are not values of the file.
    const table = ':HRUStateVariableTable\n  :Attributes SOIL[0] SOIL[1] SNOW SNOW_LIQ TEMPERATURE\n  1, 10, 20, 0, 0, 1\n:EndHRUStateVariableTable\n';
    expect(parseRvc(table).config.uniform).toEqual([]);
    expect(parseRvc('').config.uniform).toEqual([]);
    const out = writeRvc({ ...parseRvc('').config, uniform: defaultUniform() }, '', '2024-01-01');
    expect(out.match(/:UniformInitialConditions/g)).toHaveLength(3);
  });
});

describe('.rvt', () => {
  it.each([['', 'unknown'], [':Gauge G\n:EndGauge', 'manifest'], [':MultiData\n:EndMultiData', 'forcing_fragment'], [':ObservationData HYDROGRAPH 1', 'observation_fragment'], [':RedirectToFile a.rvt', 'manifest']])('role of %j is %s', (text, role) => expect(rvtRole(text)).toBe(role));
  it('reads a forcing fragment and writes back only its :MultiData block', () => {
    const text = ':MultiData\n  2001-01-01 00:00:00 1.0 2\n  :Parameters PRECIP TEMP_DAILY_MIN TEMP_DAILY_MAX\n  :Units mm/d degC degC\n  1.0 -2 5\n  0 -3 4\n:EndMultiData\n';
    const { config } = parseRvt(text, 'Station.rvt');
    expect(config.gauges[0]!.name).toBe('Station');
    expect(config.gauges[0]!.points[1]).toEqual({ date: '2001-01-02', time: '00:00:00', precip: 0, tempMax: 4, tempMin: -3 });
    expect(writeRvt(config, text, 'Station.rvt')).toBe(text);
    const edited = { ...config, gauges: [{ ...config.gauges[0]!, points: config.gauges[0]!.points.slice(0, 1) }] };
    expect(writeRvt(edited, text, 'Station.rvt').startsWith(':MultiData\n  2001-01-01 00:00:00 1.0 1\n')).toBe(true);
  });
  it('reads a GAGE_HEIGHT block as a stage observation, and CSV uploads', () => {
    expect(parseRvt(':ObservationData GAGE_HEIGHT 3\n:EndObservationData').config.observations[0]).toMatchObject({ type: 'STAGE', station: '3' });
    expect(pointsFromCsv('2001-05-01,12:00:00,4.2,8.1,-1.0\n2001-05-02,1\n')).toEqual([{ date: '2001-05-01', time: '12:00:00', precip: 4.2, tempMax: 8.1, tempMin: -1 }]);
  });
});

describe('slots, readiness and starters', () => {
  const files = [
    { filename: 'Nith.rvi', content: ':StartDate 2000-01-01\n:Duration 3\n:TimeStep 1.0\n:HydrologicProcesses\n:EndHydrologicProcesses\n:EvaluationMetrics NSE' },
    { filename: 'Nith.rvp', content: ':SoilClasses\n:EndSoilClasses\n:LandUseClasses\n' },
    { filename: 'Nith.rvh', content: ':SubBasins\n:HRUs' },
    { filename: 'Nith.rvt', content: ':Gauge G\n:RedirectToFile Station.rvt\n:EndGauge\n:RedirectToFile Obs.rvt' },
    { filename: 'Station.rvt', content: ':MultiData\n:EndMultiData' },
  ];
  it('finds slot files by the primary stem and the main manifest', () => {
    expect(slotFile(files, '.rvp', null, 'Nith.rvi')?.filename).toBe('Nith.rvp');
    expect(mainManifest(files, null, 'Nith.rvi')?.filename).toBe('Nith.rvt');
    expect(mainManifest([files[4]!])).toBeUndefined();
  });
  it('takes no file of a folder in the model folder for a main file, as the editor now lists them', () => {
    const listed = [
      { filename: 'data_obs/flow.rvt', content: ':Gauge G\n:EndGauge' },
      { filename: 'params/snow.rvp', content: ':GlobalParameter RAINSNOW_TEMP 0.5' },
      { filename: 'a/old.rvi', content: ':StartDate 2000-01-01' },
      { filename: 'basin.rvi', content: ':StartDate 2000-01-01' },
      { filename: 'basin_params.rvp', content: ':SoilClasses' },
      { filename: 'forcing.rvt', content: ':Gauge G\n:EndGauge' },
    ];
    expect(slotFile(listed, '.rvi')?.filename).toBe('basin.rvi');
    expect(slotFile(listed, '.rvp', null, 'basin.rvi')?.filename).toBe('basin_params.rvp');
    expect(mainManifest(listed, null, 'basin.rvi')?.filename).toBe('forcing.rvt');
    expect(Object.fromEntries(mainFiles(listed.map((f) => f.filename), null))).toEqual({
      '.rvi': 'basin.rvi',
      '.rvp': 'basin_params.rvp',
      '.rvt': 'forcing.rvt',
    });
  });
  it('checks readiness of the four required files', () => {
    const r = readiness(files, null, 'Nith.rvi');
    expect(r.errors).toEqual([]);
    expect(r.canRun).toBe(true);
    expect(r.warnings).toContain('Referenced data file "Obs.rvt" is missing from the model input folder');
    expect(readiness([{ filename: 'a.rvi', content: ':Duration 1\n:TimeStep 0' }]).errors).toEqual(expect.arrayContaining(['StartDate is required in RVI file', 'TimeStep must be greater than zero', 'Parameters file (.rvp) is required but missing']));
  });
  it('fills starters with the date and the calendar', () => {
    const rvi = starterContent('new.rvi', '365_day', new Date('2024-03-04T10:00:00Z'));
    expect(rvi).toContain(':CreationDate 2024-03-04');
    expect(rvi).toContain(':Calendar NO_LEAP');
    expect(starterContent('notes.xyz')).toBe('# New Raven configuration file\n');
    expect([ravenCalendar(undefined), ravenCalendar('Julian'), ravenCalendar('mine')]).toEqual(['GREGORIAN', 'JULIAN', 'MINE']);
  });
});

describe('map and diagram', () => {
  it('places subbasins at the mean of their valid HRUs and drops links without points', () => {
    const layers = buildMapLayers([{ filename: 'a.rvh', content: RVH }]);
    const ids = Object.fromEntries(layers.map((l) => [l.id, l.features]));
    expect(ids.hrus!.map((f) => f.id)).toEqual(['hru:1']);
    expect(ids.outlets!.map((f) => f.id)).toEqual(['outlet:1']);
    expect(ids.links).toBeUndefined();
  });
  const nith = ['Nith.rvi', 'Nith.rvh', 'Nith.rvt', 'Stratford.rvt', 'UWStation.rvt', 'GlenAllan.rvt'].map((filename) => ({ filename, content: fixtureText('Nith', filename) ?? '' }));
  it.skipIf(nith.some((f) => f.content === ''))('reads the variables of a gauge from the forcing file it redirects to, and shows none it cannot read', () => {
    const gauges = (files: typeof nith) => buildMapLayers(files).find((l) => l.id === 'gauges')!.features;
    const read = gauges(nith);
    expect(read).toHaveLength(3);
    for (const g of read) expect(Object.fromEntries(g.details).Variables).toBe('PRECIP, TEMP_DAILY_MIN, TEMP_DAILY_MAX');
    const unread = gauges(nith.filter((f) => f.filename !== 'Stratford.rvt'));
    expect(unread.find((g) => g.name.startsWith('Stratford'))!.details.map(([label]) => label)).toEqual(['Gauge', 'Elevation', 'Forcing file']);
  });
  it('accepts only http(s) tile addresses with {z}, {x} and {y}', () => {
    expect(validTileUrl('https://t.example/{z}/{x}/{y}.png')).toBe(true);
    expect(validTileUrl('https://t.example/{x}/{y}.png')).toBe(false);
    expect(validTileUrl('ftp://t.example/{z}/{x}/{y}.png')).toBe(false);
  });
  it('reads processes with conditions, and skips short lines and groups', () => {
    const procs = diagramProcesses(':HydrologicProcesses\n :Percolation PERC_LINEAR SOIL[0]\n :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n :-->Conditional HRU_TYPE IS_NOT GLACIER\n :ProcessGroup\n:EndHydrologicProcesses');
    expect(procs).toEqual([{ id: 'process:1', type: 'Baseflow', algorithm: 'BASE_LINEAR', from: 'SOIL[1]', to: 'SURFACE_WATER', conditions: ['Conditional HRU_TYPE IS_NOT GLACIER'] }]);
    expect([columnOf('SOIL[1]'), columnOf('SURFACE_WATER'), columnOf('ATMOS_PRECIP'), columnOf('SNOW')]).toEqual(['Soil & groundwater', 'Routing & output', 'Inputs', 'Land surface']);
  });
  it('builds arrows, several stores and the output node', () => {
    const graph = buildDiagram([{ filename: 'm.rvi', content: ':HydrologicProcesses\n :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n :A X MULTIPLE MULTIPLE\n:EndHydrologicProcesses' }], null, null);
    expect(graph.nodes.map((n) => n.id)).toEqual(expect.arrayContaining(['storage:SOIL[1]', 'storage:SURFACE_WATER', 'storage:MULTIPLE', 'output:hydrograph']));
    expect(graph.edges.filter((e) => e.kind === 'process').map((e) => e.id)).toEqual(['storage:SOIL[1]->storage:SURFACE_WATER:Baseflow']);
    expect(graph.edges.some((e) => e.id === 'storage:SURFACE_WATER->output:hydrograph:Output')).toBe(true);
    expect(graph.notices).toContain('RVP file is missing; add model.rvp to describe parameters and classes.');
    expect(exportName('My Basin #2')).toBe('my-basin-2');
  });
});

describe('diagram layout and picture', () => {
  const files = (['rvi', 'rvp', 'rvh', 'rvt'] as const).map((ext) => ({ filename: `raven-hbv-salmon.${ext}`, content: fixtureText('Salmon_HBV', `raven-hbv-salmon.${ext}`) ?? '' }));
  const haveSalmon = files.every((f) => f.content !== '');

  it.skipIf(!haveSalmon)('lays Salmon_HBV out in its four columns without overlapping boxes', () => {
    const graph = buildDiagram(files, 'Salmon', 'raven-hbv-salmon.rvi');
    const layout = layoutDiagram(graph);
    const boxes = graph.nodes.map((n) => ({ n, b: layout.boxes[n.id]! }));
    // Columns left to right in their order; context nodes above the column's flow nodes.
    const columnX = COLUMNS.map((c) => boxes.filter(({ n }) => n.column === c && n.kind !== 'process').map(({ b }) => b.x));
    for (let c = 1; c < columnX.length; c += 1) if (columnX[c]!.length && columnX[c - 1]!.length) expect(Math.min(...columnX[c]!)).toBeGreaterThan(Math.max(...columnX[c - 1]!));
    const gauges = layout.boxes['input:forcing-gauges'];
    if (gauges) for (const { n, b } of boxes) if (n.column === 'Inputs' && !n.context) expect(b.y).toBeGreaterThan(gauges.y);
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = i + 1; j < boxes.length; j += 1) {
        const [a, b] = [boxes[i]!.b, boxes[j]!.b];
        const overlap = a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
        expect(overlap, `${boxes[i]!.n.id} and ${boxes[j]!.n.id}`).toBe(false);
      }
    }
    for (const { b } of boxes) expect(b.x >= 0 && b.y >= 0 && b.x + b.width <= layout.width && b.y + b.height <= layout.height).toBe(true);
  });

  it('stacks the columns without processes, and a target moves toward its source', () => {
    const empty = buildDiagram([{ filename: 'm.rvh', content: ':SubBasins\n 1, A, -1, NONE, 1, 1\n:EndSubBasins\n' }], null, null);
    expect(layoutDiagram(empty).height).toBe(1 * 104 + 36 + 64);
    const graph = buildDiagram([{ filename: 'm.rvi', content: ':HydrologicProcesses\n :Infiltration INF_HBV PONDED_WATER SOIL[0]\n :Percolation PERC_LINEAR SOIL[0] SOIL[1]\n :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n:EndHydrologicProcesses' }], null, null);
    const layout = layoutDiagram(graph);
    const soil0 = layout.boxes['storage:SOIL[0]']!;
    const soil1 = layout.boxes['storage:SOIL[1]']!;
    expect(soil1.y).toBeGreaterThan(soil0.y);
    expect(soil1.x).toBe(soil0.x);
  });

  it('exports a picture with every node and arrow, escaping names', () => {
    const graph = buildDiagram([{ filename: 'm.rvi', content: ':HydrologicProcesses\n :Baseflow BASE_LINEAR SOIL[1] <SW>&\n:EndHydrologicProcesses' }], null, null);
    const layout = layoutDiagram(graph);
    const kinds = { input: '#111111', storage: '#222222', process: '#333333', watershed: '#444444', class: '#555555', output: '#666666' };
    const svg = diagramSvg(graph, layout, { background: '#fff', text: '#000', muted: '#777', edge: '#888', kinds }, { direction: 'LR', edgeLabels: true, contextLines: false, title: 'T' });
    expect(svg.startsWith('<svg')).toBe(true);
    expect(svg.match(/<g data-node=/g)).toHaveLength(graph.nodes.length);
    expect(svg).toContain('&#60;SW&#62;&#38;');
    expect(svg).not.toContain('<SW>');
    expect(svg.match(/marker-end/g)!.length).toBe(graph.edges.filter((e) => e.kind !== 'context').length);
  });
});
