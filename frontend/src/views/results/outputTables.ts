// Raven's tabular output files read into series: the watershed storage file, the forcing
// functions file and the custom output files (one column per HRU or subbasin), and the
// Storage, Snowpack and Forcings panels drawn from them.
import type { CatalogueSeries } from '../../api/results';
import { splitLines } from '../../lib/text';
import { bracketText } from './series';

export type OutputKind = 'storage' | 'forcings' | 'custom';

/** Which kind of output a file name stands for, whatever run name prefixes it. */
export function outputKind(filename: string): OutputKind | undefined {
  if (/(^|_)WatershedStorage\.csv$/i.test(filename)) return 'storage';
  if (/(^|_)ForcingFunctions\.csv$/i.test(filename)) return 'forcings';
  if (/_(Daily|Monthly|Yearly|WaterYearly|Hourly|Continuous)_(Average|Maximum|Minimum|Range|Median|Quartiles|Cumulative|Histogram)_By[A-Za-z]+\.csv$/i.test(filename)) return 'custom';
  return undefined;
}

/** Raven writes "---" for a value it has none for and -33333.3 for one that is not available. */
function cellValue(cell: string | undefined): number | null {
  const text = (cell ?? '').trim();
  if (text === '' || text === '---') return null;
  const value = Number(text);
  if (!Number.isFinite(value) || Math.abs(value + 33333.3) < 0.05) return null;
  return value;
}

function splitLine(line: string): string[] {
  return line.split(',').map((c) => c.trim());
}

/** The time stamp of a row: the day, with the hour when it is not midnight. */
function stamp(date: string, hour: string | undefined): string {
  const h = (hour ?? '').trim();
  return h === '' || /^0?0:00:00(\.0+)?$/.test(h) ? date : `${date} ${h.replace(/\.\d+$/, '')}`;
}

/** A column name without its bracketed unit, as "Soil Water[0]" of "Soil Water[0] [mm]". */
function plainName(header: string): string {
  return header.replace(/\s*\[[^\]]*\]\s*$/, '').trim();
}

function series(id: string, file: string, label: string, unit: string, role: string, timestamps: string[], values: (number | null)[]): CatalogueSeries {
  return { id, source: file, label, role, variable: label, file, timestamps, values, unit };
}

/** The watershed storage or forcing functions file: time, date and hour, then a column per quantity. */
function readWideTable(text: string, file: string, role: string): CatalogueSeries[] {
  const lines = splitLines(text).filter((l) => l.trim() !== '');
  if (lines.length < 2) return [];
  const header = splitLine(lines[0]!);
  const dateAt = header.findIndex((h) => h.toLowerCase() === 'date');
  const hourAt = header.findIndex((h) => h.toLowerCase() === 'hour');
  if (dateAt < 0) return [];
  const columns = header.map((h, i) => ({ h, i })).filter(({ h, i }) => i !== dateAt && i !== hourAt && h !== '' && !/^time\b/i.test(h));
  const timestamps: string[] = [];
  const values = columns.map(() => [] as (number | null)[]);
  for (const line of lines.slice(1)) {
    const cells = line.split(',');
    const date = (cells[dateAt] ?? '').trim();
    if (date === '') continue;
    timestamps.push(stamp(date, hourAt >= 0 ? cells[hourAt] : undefined));
    columns.forEach(({ i }, k) => values[k]!.push(cellValue(cells[i])));
  }
  return columns.map(({ h }, k) => series(`${file}:${plainName(h)}`, file, plainName(h), bracketText(h), role, timestamps, values[k]!));
}

/**
 * A custom output file: a first row naming the HRUs or subbasins (",HRU:,1,2,…"), a second
 * naming the statistic ("time,day,mean,…"), then one row per period.
 */
function readCustomTable(text: string, file: string, runPrefix: string): CatalogueSeries[] {
  const lines = splitLines(text).filter((l) => l.trim() !== '');
  if (lines.length < 3) return [];
  const ids = splitLine(lines[0]!);
  const stats = splitLine(lines[1]!);
  const what = ids[1]?.replace(/:$/, '') || 'Unit';
  const variable = customVariable(file, runPrefix);
  const columns = ids.map((id, i) => ({ id, i })).filter(({ id, i }) => i >= 2 && id !== '');
  const timestamps: string[] = [];
  const values = columns.map(() => [] as (number | null)[]);
  for (const line of lines.slice(2)) {
    const cells = line.split(',');
    const date = (cells[1] ?? '').trim();
    if (date === '') continue;
    timestamps.push(date);
    columns.forEach(({ i }, k) => values[k]!.push(cellValue(cells[i])));
  }
  return columns.map(({ id, i }, k) => {
    const stat = stats[i] && stats[i] !== 'mean' ? ` (${stats[i]})` : '';
    return series(`${file}:${id}:${i}`, file, `${variable} ${what} ${id}${stat}`, customUnit(variable), 'custom', timestamps, values[k]!);
  });
}

/** "SNOW" of "run1_SNOW_Daily_Average_ByHRU.csv" with the run prefix "run1_". */
export function customVariable(file: string, runPrefix: string): string {
  const stem = runPrefix && file.startsWith(runPrefix) ? file.slice(runPrefix.length) : file;
  return stem.replace(/_(Daily|Monthly|Yearly|WaterYearly|Hourly|Continuous)_.*$/i, '');
}

/** The run name's prefix of the output files ("run1_" of "run1_Hydrographs.csv"), or "". */
export function runPrefixOf(filenames: readonly string[]): string {
  for (const name of filenames) {
    const match = /^(.*?)(Hydrographs|WatershedStorage|ForcingFunctions|Diagnostics)\.csv$/i.exec(name);
    if (match) return match[1]!;
  }
  return '';
}

/** The unit a custom output's variable is written in, as far as its name tells. */
function customUnit(variable: string): string {
  const v = variable.toUpperCase();
  if (v.includes('TEMP')) return '°C';
  if (v.includes('RADIA') || v.includes('SW_') || v.includes('LW_')) return 'MJ/m²/d';
  if (v.includes('PRECIP') || v.includes('RAIN') || v.includes('SNOWFALL') || v.includes('PET') || v.includes('MELT')) return 'mm/d';
  if (v.includes('SNOW') || v.includes('SOIL') || v.includes('WATER') || v.includes('STORAGE') || v.includes('CANOPY') || v.includes('DEPRESSION') || v.includes('AQUIFER')) return 'mm';
  return '';
}

export function readOutputTable(filename: string, text: string, runPrefix = ''): CatalogueSeries[] {
  const kind = outputKind(filename);
  if (kind === 'storage') return readWideTable(text, filename, 'storage');
  if (kind === 'forcings') return readWideTable(text, filename, 'forcing');
  if (kind === 'custom') return readCustomTable(text, filename, runPrefix);
  return [];
}

export interface PresetPanel {
  title: string;
  unit: string;
  series: CatalogueSeries[];
  references: { value: number; label: string }[];
}

export type PresetId = 'storage' | 'snowpack' | 'watershed-forcings';

const hasValue = (s: CatalogueSeries) => s.values.some((v) => v !== null && v !== 0);
const named = (s: CatalogueSeries, pattern: RegExp) => pattern.test(s.label);

/** Quantities of the storage file that are totals or fluxes rather than stores. */
const NOT_A_STORE = /^(rainfall|snowfall|total|cum\.|mb error)/i;
const SNOW = /snow/i;

function panel(title: string, unit: string, list: CatalogueSeries[], references: PresetPanel['references'] = []): PresetPanel[] {
  const kept = list.filter(hasValue);
  return kept.length > 0 ? [{ title, unit, series: kept, references }] : [];
}

/** The panels of one chart from the output series; none when its files hold nothing to draw. */
export function presetPanels(id: PresetId, all: readonly CatalogueSeries[]): PresetPanel[] {
  const storage = all.filter((s) => s.role === 'storage');
  const forcing = all.filter((s) => s.role === 'forcing');
  const custom = all.filter((s) => s.role === 'custom');
  if (id === 'storage') {
    const stores = storage.filter((s) => !NOT_A_STORE.test(s.label) && !SNOW.test(s.label));
    const routing = /channel|reservoir|rivulet|surface water/i;
    return [
      ...panel('Soil, canopy and ponded water', 'mm', stores.filter((s) => !routing.test(s.label))),
      ...panel('Channel and surface water', 'mm', stores.filter((s) => routing.test(s.label))),
      ...panel('Total storage', 'mm', storage.filter((s) => named(s, /^total$/i))),
    ];
  }
  if (id === 'snowpack') {
    const customSnow = custom.filter((s) => SNOW.test(s.label)).slice(0, 12);
    return [
      ...panel('Snow water equivalent', 'mm SWE', storage.filter((s) => SNOW.test(s.label) && !/snowfall|melt/i.test(s.label))),
      ...panel('Snowmelt', 'mm', storage.filter((s) => /snow melt/i.test(s.label))),
      ...panel('Snow by HRU or subbasin (custom output)', 'mm SWE', customSnow),
    ];
  }
  const unitOf = (s: CatalogueSeries) => s.unit.toLowerCase();
  return [
    ...panel('Precipitation', 'mm/d', forcing.filter((s) => /^(rain|snow|precip)/i.test(s.label) && unitOf(s).startsWith('mm'))),
    ...panel('Temperature', '°C', forcing.filter((s) => /^temp(_daily_(min|max|ave))?$/i.test(s.label)), [{ value: 0, label: '0 °C' }]),
    ...panel('Evapotranspiration and melt', 'mm/d', forcing.filter((s) => /pet|potential_melt/i.test(s.label))),
    ...panel('Radiation', 'MJ/m²/d', forcing.filter((s) => unitOf(s).startsWith('mj'))),
  ];
}

/** The output series for the custom chart's groups. */
export function outputGroups(all: readonly CatalogueSeries[]): { storage: string[]; forcing: string[]; other: string[] } {
  const useful = all.filter(hasValue);
  return {
    storage: useful.filter((s) => s.role === 'storage').map((s) => s.id),
    forcing: useful.filter((s) => s.role === 'forcing').map((s) => s.id),
    other: useful.filter((s) => s.role === 'custom').map((s) => s.id),
  };
}
