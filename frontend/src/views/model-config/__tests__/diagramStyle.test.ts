import { describe, expect, it } from 'vitest';

import { diagramSvg } from '../diagram/diagramExport';
import { buildDiagram, layoutDiagram } from '../diagram/diagramGraph';
import { acceptNodeStyle, COLOUR_PRESETS, cornerRadius, DEFAULT_NODE_STYLE, kindColours, nodePaint } from '../diagram/diagramStyle';
import { readsOf } from './fixtures';

describe('diagram box style', () => {
  it('replaces stored values of the wrong type by the defaults and drops unknown kinds', () => {
    expect(acceptNodeStyle({ shapeStyle: 'round', colorPreset: 'neon', fontSize: 12, fontColor: 'red', overrides: 'x' })).toEqual(DEFAULT_NODE_STYLE);
    const style = acceptNodeStyle({
      shapeStyle: 'pill',
      colorPreset: 'forest',
      fontSize: 'xl',
      fontColor: 'ABC',
      overrides: { storage: { colour: 'F00', shape: 'sharp' }, output: { colour: '#12345' }, lake: { colour: '#ffffff' } },
    });
    expect(style).toEqual({ shapeStyle: 'pill', colorPreset: 'forest', fontSize: 'xl', fontColor: '#aabbcc', overrides: { storage: { colour: '#ff0000', shape: 'sharp' } } });
  });

  it('takes each kind colour from the preset unless a valid override replaces it', () => {
    expect(kindColours(DEFAULT_NODE_STYLE)).toEqual({ input: '#6b8aad', storage: '#8b93a7', process: '#7a8496', watershed: '#6d9478', class: '#a6936f', output: '#64748b' });
    expect(COLOUR_PRESETS.slate!.label).toBe('Workbench');
    const colours = kindColours({ ...DEFAULT_NODE_STYLE, colorPreset: 'sunset', overrides: { input: { colour: '#0af' }, class: { colour: 'nonsense' } } });
    expect(colours).toMatchObject({ input: '#00aaff', storage: '#f97316', class: '#e879f9', output: '#9f1239' });
    expect(kindColours({ ...DEFAULT_NODE_STYLE, colorPreset: 'gone' }).storage).toBe('#8b93a7');
  });

  it('rounds the corners by shape, a per-kind shape winning over the common one', () => {
    expect([cornerRadius('default', 76), cornerRadius('soft', 76), cornerRadius('sharp', 76), cornerRadius('pill', 76)]).toEqual([10, 18, 2, 38]);
    const paint = nodePaint({ ...DEFAULT_NODE_STYLE, shapeStyle: 'sharp', overrides: { output: { shape: 'pill' } } });
    expect([paint.radius('storage', 60), paint.radius('output', 60)]).toEqual([2, 30]);
  });

  it('draws the exported boxes in the chosen shape, colours and text size', () => {
    const graph = buildDiagram([{ filename: 'm.rvi', content: ':HydrologicProcesses\n :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n:EndHydrologicProcesses' }], readsOf({ rvi: 'm.rvi' }));
    const paint = nodePaint({ ...DEFAULT_NODE_STYLE, shapeStyle: 'pill', colorPreset: 'berry', fontSize: 'xs' });
    const svg = diagramSvg(graph, layoutDiagram(graph), { background: '#fff', text: '#000', muted: '#777', edge: '#888', kinds: paint.kinds, radius: paint.radius, font: paint.font }, { direction: 'LR', edgeLabels: false, contextLines: false, title: 'T' });
    expect(svg).toContain('rx="38"');
    expect(svg).toContain('stroke="#c026d3"');
    expect(svg).toContain('font-size="11" font-weight="600"');
    expect(svg).not.toContain('rx="10"');
  });
});
