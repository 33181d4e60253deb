// The .rvp parameter file as the visual editor holds it: class tables, parameter tables and
// soil profiles, read from the text and merged back into it.
import { editableLines, formatNumber, textLines, todayUtc } from './frame';
import { type BlockFormat, type BlockRules, type ParsedBlock, type Table, mergeBlock, parseBlock, sameTable, spliceLines, tableOf, writeBlock } from './tableBlock';

export interface SoilLayer {
  soilClass: string;
  depth: number;
}

export interface SoilProfile {
  name: string;
  layers: SoilLayer[];
}

export type RvpTableKey = 'soilClasses' | 'soilParams' | 'vegClasses' | 'vegParams' | 'landuseClasses' | 'landuseParams';

export interface RvpConfig {
  soilClasses: Table;
  soilParams: Table;
  vegClasses: Table;
  vegParams: Table;
  landuseClasses: Table;
  landuseParams: Table;
  profiles: SoilProfile[];
  /** The soil class table's columns were shown as the soil parameter table (the file has no :SoilParameterList). */
  soilColumnsMoved?: boolean;
}

export interface RvpParse {
  config: RvpConfig;
  warnings: string[];
}

interface BlockLayout {
  key: RvpTableKey;
  open: string;
  close: string;
  kind: 'classes' | 'params';
  comment: string;
}

export const RVP_BLOCKS: readonly BlockLayout[] = [
  { key: 'soilClasses', open: ':SoilClasses', close: ':EndSoilClasses', kind: 'classes', comment: '# Soil Classes' },
  { key: 'soilParams', open: ':SoilParameterList', close: ':EndSoilParameterList', kind: 'params', comment: '# Soil Parameters' },
  { key: 'vegClasses', open: ':VegetationClasses', close: ':EndVegetationClasses', kind: 'classes', comment: '# Vegetation Classes' },
  { key: 'vegParams', open: ':VegetationParameterList', close: ':EndVegetationParameterList', kind: 'params', comment: '# Vegetation Parameters' },
  { key: 'landuseClasses', open: ':LandUseClasses', close: ':EndLandUseClasses', kind: 'classes', comment: '# Land Use Classes' },
  { key: 'landuseParams', open: ':LandUseParameterList', close: ':EndLandUseParameterList', kind: 'params', comment: '# Land Use Parameters' },
];

const PROFILES = { open: ':SoilProfiles', close: ':EndSoilProfiles' };

export const LEGACY_WARNING =
  'This file uses a legacy :Parameters block from an older regional template export. Restore visual format to edit soil, vegetation, and land-use tables safely.';
export const UNPARSED_WARNING =
  'Could not parse soil, vegetation, or land-use sections from this file. Showing defaults — use the Source tab to avoid overwriting custom Raven syntax.';

const table = (columns: string[], units: string[], rows: [string, string[]][]): Table => ({ columns, units, rows: rows.map(([name, cells]) => ({ name, cells })) });

export function defaultRvpConfig(): RvpConfig {
  return {
    soilClasses: table([], [], [['TOPSOIL', []], ['SUBSOIL', []]]),
    soilParams: table(
      ['POROSITY', 'FIELD_CAPACITY', 'SAT_WILT', 'HBV_BETA', 'MAX_PERC_RATE', 'PERC_COEFF', 'BASEFLOW_COEFF'],
      ['none', 'none', 'none', 'none', 'mm/d', '1/d', '1/d'],
      [['TOPSOIL', ['0.45', '0.35', '0.15', '2.0', '5.0', '0.05', '-']], ['SUBSOIL', ['0.40', '0.30', '0.10', '-', '-', '0.02', '0.05']]],
    ),
    vegClasses: table(['MAX_HT', 'MAX_LAI', 'MAX_LEAF_COND'], ['m', 'none', 'mm_per_s'], [['FOREST', ['25.0', '5.0', '5.3']], ['GRASS', ['0.2', '2.5', '5.0']]]),
    vegParams: table(['RAIN_ICEPT_PCT', 'SNOW_ICEPT_PCT', 'SAI_HT_RATIO'], ['none', 'none', 'none'], [['FOREST', ['0.10', '0.10', '0.10']], ['GRASS', ['0.05', '0.05', '0.05']]]),
    landuseClasses: table(['IMPERM', 'FOREST_COV'], ['frac', 'frac'], [['FOREST', ['0.00', '1.00']], ['GRASS', ['0.00', '0.00']]]),
    landuseParams: table(
      ['MELT_FACTOR', 'MIN_MELT_FACTOR', 'HBV_MELT_FOR_CORR', 'REFREEZE_FACTOR', 'HBV_MELT_ASP_CORR'],
      ['mm/d/K', 'mm/d/K', 'none', 'mm/d/K', 'none'],
      [['FOREST', ['3.0', '3.0', '0.0', '2.0', '0.0']], ['GRASS', ['3.0', '3.0', '0.0', '2.0', '0.0']]],
    ),
    profiles: [{ name: 'DEFAULT_P', layers: [{ soilClass: 'TOPSOIL', depth: 0.5 }, { soilClass: 'SUBSOIL', depth: 2 }] }],
  };
}

/** Old single-line layout: no :SoilParameterList while :Parameters ... :EndParameters occur. */
export function isLegacyRvp(text: string): boolean {
  const lower = text.toLowerCase();
  return !text.includes(':SoilParameterList') && lower.includes(':parameters') && lower.includes(':endparameters');
}

const plainName = (first: string) => first.replace(/,$/, '').replace(/^\[(.*)\]$/, '$1');

function rulesOf(blockDef: BlockLayout): BlockRules {
  return {
    open: blockDef.open,
    close: blockDef.close,
    header: blockDef.kind === 'classes' ? [':Attributes'] : [':Parameters'],
    rowName(first) {
      const name = plainName(first);
      if (!/^[A-Za-z0-9_]+$/.test(name)) return undefined;
      if (blockDef.kind === 'classes') return name.toUpperCase() === 'DEFAULT' ? undefined : first.replace(/,$/, '');
      return first.replace(/,$/, '');
    },
  };
}

export function parseRvpBlocks(lines: readonly string[]): Partial<Record<RvpTableKey, ParsedBlock>> {
  const out: Partial<Record<RvpTableKey, ParsedBlock>> = {};
  for (const blockDef of RVP_BLOCKS) {
    const block = parseBlock(lines, rulesOf(blockDef));
    if (block) out[blockDef.key] = block;
  }
  return out;
}

interface ParsedProfileRow {
  line: number;
  profile: SoilProfile;
}

function parseProfiles(lines: readonly string[]): { start: number; end: number; rows: ParsedProfileRow[] } | undefined {
  const block = parseBlock(lines, { open: PROFILES.open, close: PROFILES.close, header: [], rowName: (f) => f });
  if (!block) return undefined;
  const rows: ParsedProfileRow[] = [];
  for (let i = block.start + 1; i < (block.closed ? block.end : block.end + 1); i += 1) {
    const trimmed = lines[i]!.trim();
    if (trimmed === '' || trimmed.startsWith('#') || trimmed.startsWith(':')) continue;
    const parts = lines[i]!.split(',').map((p) => p.trim()).filter((p) => p !== '');
    const count = Number(parts[1]);
    if (parts.length < 3 || !(count > 0)) continue;
    const layers: SoilLayer[] = [];
    for (let j = 2; j + 1 < parts.length; j += 2) {
      const depth = Number(parts[j + 1]);
      if (parts[j + 1] !== '' && Number.isFinite(depth)) layers.push({ soilClass: parts[j]!, depth });
    }
    rows.push({ line: i, profile: { name: parts[0]!, layers } });
  }
  return { start: block.start, end: block.end, rows };
}

export function parseRvp(text: string): RvpParse {
  if (isLegacyRvp(text)) return { config: defaultRvpConfig(), warnings: [LEGACY_WARNING] };
  const lines = textLines(text);
  const blocks = parseRvpBlocks(lines);
  const empty: Table = { columns: [], units: [], rows: [] };
  const config: RvpConfig = {
    soilClasses: blocks.soilClasses ? tableOf(blocks.soilClasses) : empty,
    soilParams: blocks.soilParams ? tableOf(blocks.soilParams) : empty,
    vegClasses: blocks.vegClasses ? tableOf(blocks.vegClasses) : empty,
    vegParams: blocks.vegParams ? tableOf(blocks.vegParams) : empty,
    landuseClasses: blocks.landuseClasses ? tableOf(blocks.landuseClasses) : empty,
    landuseParams: blocks.landuseParams ? tableOf(blocks.landuseParams) : empty,
    profiles: [],
  };
  const warnings: string[] = [];
  if (config.soilParams.columns.length === 0 && config.soilClasses.columns.length > 0) {
    config.soilParams = { columns: config.soilClasses.columns, units: config.soilClasses.units, rows: config.soilClasses.rows.map((r) => ({ name: r.name, cells: [...r.cells] })) };
    config.soilClasses = { columns: [], units: [], rows: config.soilClasses.rows.map((r) => ({ name: r.name, cells: [] })) };
    config.soilColumnsMoved = !blocks.soilParams;
  } else if (config.soilClasses.rows.length > 0 && config.soilParams.columns.length === 0) {
    warnings.push(
      `:SoilClasses lists ${config.soilClasses.rows.map((r) => r.name).join(', ')} but :SoilParameterList is missing. Raven stores soil parameters in that block; add columns in Visual or Code view.`,
    );
  }
  config.profiles = parseProfiles(lines)?.rows.map((r) => r.profile) ?? [];
  const defaults = defaultRvpConfig();
  if (config.profiles.length === 0) config.profiles = defaults.profiles;
  const isEmpty = (t: Table) => t.rows.length === 0 && t.columns.length === 0;
  const allEmpty = RVP_BLOCKS.every((b) => isEmpty(config[b.key]));
  if (allEmpty && text.trim().length > 80) return { config: defaultRvpConfig(), warnings: [UNPARSED_WARNING] };
  for (const [classes, params] of [['soilClasses', 'soilParams'], ['vegClasses', 'vegParams'], ['landuseClasses', 'landuseParams']] as const) {
    if (isEmpty(config[classes]) && isEmpty(config[params])) {
      config[classes] = defaults[classes];
      config[params] = defaults[params];
    }
  }
  return { config, warnings };
}

function formatOf(blockDef: BlockLayout): BlockFormat {
  return { open: blockDef.open, close: blockDef.close, header: blockDef.kind === 'classes' ? ':Attributes' : ':Parameters', emptyHeaders: blockDef.kind === 'classes' };
}

const profileLine = (indent: string, p: SoilProfile) =>
  `${indent}${p.name}, ${p.layers.length}${p.layers.map((l) => `, ${l.soilClass}, ${formatNumber(l.depth)}`).join('')}`;

function sameProfile(a: SoilProfile, b: SoilProfile): boolean {
  return a.name === b.name && a.layers.length === b.layers.length && a.layers.every((l, i) => l.soilClass === b.layers[i]!.soilClass && l.depth === b.layers[i]!.depth);
}

/** The profiles block with changed rows rewritten and every other line, unread rows included, kept. */
function mergeProfiles(lines: readonly string[], parsed: NonNullable<ReturnType<typeof parseProfiles>>, profiles: readonly SoilProfile[]): string[] {
  const out = lines.slice(parsed.start, parsed.end + 1);
  const indent = parsed.rows[0] ? /^\s*/.exec(lines[parsed.rows[0].line]!)![0] : '  ';
  parsed.rows.forEach((row, i) => {
    const wanted = profiles[i];
    if (wanted === undefined) out[row.line - parsed.start] = '\u0000';
    else if (!sameProfile(row.profile, wanted)) out[row.line - parsed.start] = profileLine(/^\s*/.exec(lines[row.line]!)![0], wanted);
  });
  const extra = profiles.slice(parsed.rows.length).map((p) => profileLine(indent, p));
  const kept = out.filter((l) => l !== '\u0000');
  const closeAt = kept.length - (parsed.end < lines.length && /^\s*:EndSoilProfiles/i.test(lines[parsed.end]!) ? 1 : 0);
  return [...kept.slice(0, closeAt), ...extra, ...kept.slice(closeAt)];
}

/** For a file whose soil class table carried the parameter columns, those columns go back there. */
function soilClassesForWriting(config: RvpConfig, hasParamBlock: boolean): Table {
  if (!config.soilColumnsMoved || hasParamBlock) return config.soilClasses;
  const byName = new Map(config.soilParams.rows.map((r) => [r.name, r.cells]));
  return { columns: config.soilParams.columns, units: config.soilParams.units, rows: config.soilClasses.rows.map((r) => ({ name: r.name, cells: byName.get(r.name) ?? [] })) };
}

/** A whole new .rvp for an empty file. */
export function writeNewRvp(config: RvpConfig, today = todayUtc()): string {
  const out = ['# Raven Parameters File', '# Generated by Tolvane GUI', ':FileType rvp ASCII Raven 3.7', ':WrittenBy Tolvane', `:CreationDate ${today}`, ''];
  const order: (RvpTableKey | 'profiles')[] = ['soilClasses', 'soilParams', 'profiles', 'vegClasses', 'vegParams', 'landuseClasses', 'landuseParams'];
  for (const key of order) {
    if (key === 'profiles') {
      out.push('# Soil Profiles', ':SoilProfiles', ...config.profiles.map((p) => profileLine('  ', p)), ':EndSoilProfiles', '');
      continue;
    }
    const blockDef = RVP_BLOCKS.find((b) => b.key === key)!;
    out.push(blockDef.comment, ...writeBlock(config[key], formatOf(blockDef)), '');
  }
  out.push(':End');
  return `${out.join('\n')}\n`;
}

/**
 * The configuration merged into `text`: each of the seven blocks the text has gets the new
 * values where they changed; blocks the text lacks are not added; everything else stays.
 */
export function writeRvp(config: RvpConfig, text: string, today = todayUtc()): string {
  if (text.trim() === '') return writeNewRvp(config, today);
  const editable = editableLines(text);
  let lines = editable.lines;
  const blocks = parseRvpBlocks(lines);
  // Replace from the bottom up so that earlier line numbers stay valid.
  const edits: { start: number; end: number; lines: string[] }[] = [];
  for (const blockDef of RVP_BLOCKS) {
    const block = blocks[blockDef.key];
    if (!block) continue;
    const wanted = blockDef.key === 'soilClasses' ? soilClassesForWriting(config, Boolean(blocks.soilParams)) : config[blockDef.key];
    if (sameTable(tableOf(block), wanted)) continue;
    edits.push({ start: block.start, end: block.end, lines: mergeBlock(lines, block, wanted, formatOf(blockDef)) });
  }
  const profiles = parseProfiles(lines);
  if (profiles) {
    const current = profiles.rows.map((r) => r.profile);
    const same = current.length === config.profiles.length && current.every((p, i) => sameProfile(p, config.profiles[i]!));
    if (!same) edits.push({ start: profiles.start, end: profiles.end, lines: mergeProfiles(lines, profiles, config.profiles) });
  }
  for (const edit of edits.sort((a, b) => b.start - a.start)) lines = spliceLines(lines, edit.start, edit.end, edit.lines);
  return editable.join(lines);
}

// ---------------------------------------------------------------------------------------
// Editing

export interface SoilPreset {
  name: string;
  values: [porosity: number, fieldCapacity: number, wilt: number, beta: number, maxPerc: number, baseflow: number];
  description: string;
}

export const SOIL_PRESETS: readonly SoilPreset[] = [
  { name: 'SAND', values: [0.43, 0.09, 0.03, 1.5, 15, 0.1], description: 'Sandy soil - high drainage, low water retention' },
  { name: 'LOAMY_SAND', values: [0.44, 0.13, 0.05, 2, 12, 0.08], description: 'Loamy sand - good drainage, moderate retention' },
  { name: 'SANDY_LOAM', values: [0.45, 0.21, 0.07, 2, 10, 0.07], description: 'Sandy loam - balanced drainage and retention' },
  { name: 'LOAM', values: [0.45, 0.27, 0.09, 2.5, 8, 0.06], description: 'Loam - optimal for most crops, balanced properties' },
  { name: 'SILT_LOAM', values: [0.5, 0.33, 0.12, 2.5, 6, 0.05], description: 'Silt loam - high water retention, moderate drainage' },
  { name: 'SILTY_CLAY_LOAM', values: [0.48, 0.37, 0.17, 3, 4, 0.04], description: 'Silty clay loam - high retention, slow drainage' },
  { name: 'CLAY_LOAM', values: [0.46, 0.32, 0.15, 3, 5, 0.04], description: 'Clay loam - good retention, slower drainage' },
  { name: 'CLAY', values: [0.47, 0.36, 0.2, 3.5, 2, 0.03], description: 'Clay - very high retention, poor drainage' },
  { name: 'ORGANIC', values: [0.6, 0.45, 0.15, 2, 8, 0.05], description: 'Organic soil - very high porosity and water retention' },
  { name: 'BEDROCK', values: [0.05, 0.02, 0.01, 1, 0.5, 0.01], description: 'Bedrock - very low storage, minimal percolation' },
];

const PRESET_COLUMNS = ['POROSITY', 'FIELD_CAPACITY', 'SAT_WILT', 'HBV_BETA', 'MAX_PERC_RATE', 'BASEFLOW_COEFF'];

const presetText = (v: number) => (Number.isInteger(v) ? formatNumber(v) : String(v));

/** The soil parameter table with a preset written into the row that belongs to class `classIndex`. */
export function applySoilPreset(params: Table, classIndex: number, presetName: string): Table {
  const preset = SOIL_PRESETS.find((p) => p.name === presetName);
  if (!preset || params.rows.length === 0) return params;
  const rowIndex = params.rows[0]!.name.toUpperCase() === '[DEFAULT]' ? 0 : Math.min(classIndex, params.rows.length - 1);
  const rows = params.rows.map((row, i) => {
    if (i !== rowIndex) return row;
    const cells = params.columns.map((_, j) => row.cells[j] ?? '');
    PRESET_COLUMNS.forEach((column, k) => {
      const at = params.columns.findIndex((c) => c.toUpperCase() === column);
      if (at >= 0) cells[at] = presetText(preset.values[k]!);
    });
    return { ...row, cells };
  });
  return { ...params, rows };
}

export const normaliseName = (name: string) => name.toUpperCase().replace(/\s+/g, '_');

const PREFIX: Record<string, string> = { soil: 'SOIL', veg: 'VEG', landuse: 'LANDUSE' };
export type ClassKind = 'soil' | 'veg' | 'landuse';
const keysOf = (kind: ClassKind) => ({ classes: `${kind}Classes` as RvpTableKey, params: `${kind}Params` as RvpTableKey });

export function addClass(config: RvpConfig, kind: ClassKind): RvpConfig {
  const { classes, params } = keysOf(kind);
  const classTable = config[classes];
  const name = `${PREFIX[kind]}_${classTable.rows.length + 1}`;
  const next = { ...config, [classes]: { ...classTable, rows: [...classTable.rows, { name, cells: classTable.columns.map(() => '0') }] } };
  const paramTable = config[params];
  const onlyDefault = paramTable.rows.length > 0 && paramTable.rows.every((r) => r.name.toUpperCase() === '[DEFAULT]');
  if (!onlyDefault) next[params] = { ...paramTable, rows: [...paramTable.rows, { name, cells: paramTable.columns.map(() => '0.0') }] };
  return next;
}

export function renameClass(config: RvpConfig, kind: ClassKind, index: number, rawName: string): RvpConfig {
  const { classes, params } = keysOf(kind);
  const old = config[classes].rows[index]?.name;
  if (old === undefined) return config;
  const name = normaliseName(rawName);
  const rename = (t: Table): Table => ({ ...t, rows: t.rows.map((r) => (r.name === old ? { ...r, name } : r)) });
  const next: RvpConfig = { ...config, [classes]: { ...config[classes], rows: config[classes].rows.map((r, i) => (i === index ? { ...r, name } : r)) }, [params]: rename(config[params]) };
  if (kind === 'soil') next.profiles = config.profiles.map((p) => ({ ...p, layers: p.layers.map((l) => (l.soilClass === old ? { ...l, soilClass: name } : l)) }));
  return next;
}

export function deleteClass(config: RvpConfig, kind: ClassKind, index: number): RvpConfig {
  const { classes, params } = keysOf(kind);
  const old = config[classes].rows[index]?.name;
  return {
    ...config,
    [classes]: { ...config[classes], rows: config[classes].rows.filter((_, i) => i !== index) },
    [params]: { ...config[params], rows: config[params].rows.filter((r) => r.name !== old) },
  };
}

/** The table with a new column filled with "0.0", or unchanged when the name exists. */
export function addColumn(t: Table, rawName: string, unit = 'none'): Table {
  const name = normaliseName(rawName);
  if (name === '' || t.columns.some((c) => c.toUpperCase() === name)) return t;
  return { columns: [...t.columns, name], units: [...t.columns.map((_, i) => t.units[i] ?? 'none'), unit || 'none'], rows: t.rows.map((r) => ({ ...r, cells: [...t.columns.map((_, i) => r.cells[i] ?? ''), '0.0'] })) };
}

export function setCell(t: Table, row: number, column: number, value: string): Table {
  return { ...t, rows: t.rows.map((r, i) => (i === row ? { ...r, cells: t.columns.map((_, j) => (j === column ? value : r.cells[j] ?? '')) } : r)) };
}
