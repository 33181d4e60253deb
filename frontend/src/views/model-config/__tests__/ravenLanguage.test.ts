import { StringStream } from '@codemirror/language';
import { describe, expect, it } from 'vitest';

import { blockEndLine, ravenStreamParser } from '../code/ravenLanguage';

/** The (text, class) tokens of one line. */
function tokens(line: string): [string, string | null][] {
  const state = ravenStreamParser.startState();
  const stream = new StringStream(line, 2, 2);
  const out: [string, string | null][] = [];
  while (!stream.eol()) {
    const cls = ravenStreamParser.token(stream, state);
    const text = stream.current();
    if (text.trim() !== '') out.push([text, cls]);
    stream.start = stream.pos;
  }
  return out;
}

describe('the raven tokenizer', () => {
  it.each([
    ['  :Precipitation PRECIP_RAVEN ATMOS_PRECIP MULTIPLE # rain', [[':Precipitation', 'directive'], ['PRECIP_RAVEN', 'algorithm'], ['ATMOS_PRECIP', 'storage'], ['MULTIPLE', 'storage'], ['# rain', 'comment']]],
    [':Attributes, AREA, 1.5e-3', [[':Attributes', 'delimiter'], [',', null], ['AREA', null], [',', null], ['1.5e-3', 'number']]],
    [':CreationDate 2024-01-01 notes', [[':CreationDate', 'directive'], ['2024-01-01 notes', 'comment']]],
    [':EndHydrologicProcesses', [[':EndHydrologicProcesses', 'directive']]],
    [':-->Overflow RAVEN_DEFAULT SOIL[0] LAKE_STORAGE', [[':-->Overflow', 'directive'], ['RAVEN_DEFAULT', 'algorithm'], ['SOIL[0]', 'storage'], ['LAKE_STORAGE', 'storage']]],
    [':lowercase [DEFAULT] -0.5 _AUTO', [[':lowercase', null], ['[DEFAULT]', 'algorithm'], ['-0.5', 'number'], ['_AUTO', 'algorithm']]],
    ['TOPSOIL, SOIL_MULTILAYER, GLACIER_MELT', [['TOPSOIL', null], [',', null], ['SOIL_MULTILAYER', 'algorithm'], [',', null], ['GLACIER_MELT', 'storage']]],
  ] as const)('classes %s', (line, expected) => {
    expect(tokens(line)).toEqual(expected);
  });
});

describe('folding of Raven blocks', () => {
  const lines = [':HydrologicProcesses', '  :Precipitation A B C', ':EndHydrologicProcesses', ':SubBasins', '  1, a', ':RunName x', ':Gauge G', ':EndGauge'];
  it('folds a block opener to its end word', () => {
    expect(blockEndLine(lines, 0)).toBe(2);
    expect(blockEndLine(lines, 6)).toBe(7);
  });
  it('does not fold other lines or unclosed blocks', () => {
    expect(blockEndLine(lines, 1)).toBe(-1);
    expect(blockEndLine(lines, 3)).toBe(-1);
    expect(blockEndLine(lines, 5)).toBe(-1);
  });
});
