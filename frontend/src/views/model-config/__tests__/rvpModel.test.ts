import { describe, expect, it } from 'vitest';

import { LEGACY_WARNING, addClass, addColumn, applySoilPreset, deleteClass, parseRvp, renameClass, setCell, writeRvp } from '../visual/rvpModel';
import { fixtureText } from './fixtures';

const nithRvp = () => fixtureText('Nith', 'Nith.rvp');

const SMALL = [
  '# my notes',
  ':SoilClasses',
  '  :Attributes,',
  '  :Units,',
  '  TOPSOIL,',
  '  SUBSOIL,',
  ':EndSoilClasses',
  ':SoilParameterList',
  '  :Parameters,   POROSITY,  HBV_BETA',
  '  :Units,        none,      none',
  '  # calibrated 2020',
  '  TOPSOIL,       0.45,      2.0',
  '  SUBSOIL,       0.40,      1.5',
  ':EndSoilParameterList',
  ':RedirectToFile extra.rvp',
  '',
].join('\n');

/** The lines of `after` that differ from `before`, by index. */
function changedLines(before: string, after: string): [number, string, string][] {
  const a = before.split('\n');
  const b = after.split('\n');
  const out: [number, string, string][] = [];
  for (let i = 0; i < Math.max(a.length, b.length); i += 1) if (a[i] !== b[i]) out.push([i, a[i] ?? '', b[i] ?? '']);
  return out;
}

describe('.rvp visual editor round trip', () => {
  it('writes the text back unchanged when nothing was edited', () => {
    expect(writeRvp(parseRvp(SMALL).config, SMALL)).toBe(SMALL);
    const nith = nithRvp();
    if (nith) expect(writeRvp(parseRvp(nith).config, nith)).toBe(nith);
  });

  it('changes only the edited value, keeping alignment, comments and other directives', () => {
    const { config } = parseRvp(SMALL);
    const edited = { ...config, soilParams: setCell(config.soilParams, 1, 1, '1.75') };
    const out = writeRvp(edited, SMALL);
    expect(changedLines(SMALL, out)).toEqual([[12, '  SUBSOIL,       0.40,      1.5', '  SUBSOIL,       0.40,      1.75']]);
  });

  it('on the Nith model, one parameter edit changes one token on disk', () => {
    const nith = nithRvp();
    if (!nith) return;
    const { config, warnings } = parseRvp(nith);
    expect(warnings).toEqual([]);
    const row = config.soilParams.rows.findIndex((r) => r.name === 'FASTRESA');
    const col = config.soilParams.columns.indexOf('MAX_PERC_RATE');
    expect(config.soilParams.rows[row]!.cells[col]).toBe('1.446');
    const out = writeRvp({ ...config, soilParams: setCell(config.soilParams, row, col, '2.5') }, nith);
    const changes = changedLines(nith, out);
    expect(changes).toHaveLength(1);
    expect(changes[0]![2]).toBe(changes[0]![1].replace('1.446', '2.5'));
  });

  it('keeps CRLF line endings and profiles it cannot read', () => {
    const text = ':SoilProfiles\r\n  A, 1, TOPSOIL, 0.5\r\n  LAKE, 0\r\n:EndSoilProfiles\r\n';
    const { config } = parseRvp(text);
    expect(config.profiles).toEqual([{ name: 'A', layers: [{ soilClass: 'TOPSOIL', depth: 0.5 }] }]);
    const edited = { ...config, profiles: [{ name: 'A', layers: [{ soilClass: 'TOPSOIL', depth: 0.75 }] }] };
    expect(writeRvp(edited, text)).toBe(':SoilProfiles\r\n  A, 1, TOPSOIL, 0.75\r\n  LAKE, 0\r\n:EndSoilProfiles\r\n');
  });

  it('adds, renames and deletes classes in both tables, and appends new columns', () => {
    let { config } = parseRvp(SMALL);
    config = addClass(config, 'soil');
    expect(config.soilClasses.rows.map((r) => r.name)).toEqual(['TOPSOIL', 'SUBSOIL', 'SOIL_3']);
    config = renameClass(config, 'soil', 2, 'sandy layer');
    config = { ...config, soilParams: addColumn(config.soilParams, 'perc coeff') };
    let out = writeRvp(config, SMALL);
    expect(out).toContain('  SANDY_LAYER,');
    expect(out).toContain('  :Parameters,   POROSITY,  HBV_BETA, PERC_COEFF');
    expect(out).toContain('  SUBSOIL,       0.40,      1.5, 0.0');
    expect(out).toContain('  SANDY_LAYER, 0.0, 0.0, 0.0');
    expect(out).toContain('  # calibrated 2020');
    config = deleteClass(parseRvp(out).config, 'soil', 0);
    out = writeRvp(config, out);
    expect(out).not.toMatch(/TOPSOIL/);
    expect(out).toContain(':RedirectToFile extra.rvp');
  });

  it('puts a soil preset into the row of the class, or into a [DEFAULT] row', () => {
    const params = parseRvp(SMALL).config.soilParams;
    expect(applySoilPreset(params, 1, 'CLAY').rows[1]!.cells).toEqual(['0.47', '3.5']);
    const withDefault = { ...params, rows: [{ name: '[DEFAULT]', cells: ['0', '0'] }, ...params.rows] };
    expect(applySoilPreset(withDefault, 2, 'SAND').rows[0]!.cells).toEqual(['0.43', '1.5']);
  });

  it('warns about the legacy layout and a missing soil parameter table', () => {
    expect(parseRvp(':Parameters\n:GlobalParameter X 1\n:EndParameters').warnings).toEqual([LEGACY_WARNING]);
    expect(parseRvp(':SoilClasses\n  A\n  B\n:EndSoilClasses').warnings[0]).toMatch(/^:SoilClasses lists A, B but :SoilParameterList is missing/);
  });

  it('moves class columns to the parameter view and writes them back into the class table', () => {
    const text = ':SoilClasses\n  :Attributes, POROSITY\n  :Units, none\n  A, 0.3\n:EndSoilClasses\n';
    const { config } = parseRvp(text);
    expect(config.soilParams.columns).toEqual(['POROSITY']);
    expect(config.soilClasses.columns).toEqual([]);
    expect(writeRvp(config, text)).toBe(text);
    expect(writeRvp({ ...config, soilParams: setCell(config.soilParams, 0, 0, '0.35') }, text)).toBe(text.replace('0.3', '0.35'));
  });

  it('writes an empty file whole', () => {
    const out = writeRvp(parseRvp('').config, '', '2024-01-02');
    expect(out.startsWith('# Raven Parameters File\n# Generated by Tolvane GUI\n:FileType rvp ASCII Raven 3.7')).toBe(true);
    expect(out).toContain(':CreationDate 2024-01-02');
    expect(out).toContain('  DEFAULT_P, 2, TOPSOIL, 0.5, SUBSOIL, 2.0');
    expect(out.trimEnd().endsWith(':End')).toBe(true);
  });
});
