// The time series .rvt file: gauges, observations and inline forcing data; the roles of
// .rvt files (main manifest or referenced fragment).
import { formatNumber, readNumber, textLines, todayUtc } from './frame';
import { dateText, words as wordsIn } from '../../../lib/text';

export type RvtRole = 'manifest' | 'forcing_fragment' | 'observation_fragment' | 'unknown';

export interface DataPoint {
  date: string;
  time: string;
  precip: number;
  tempMax: number;
  tempMin: number;
}

export interface Gauge {
  name: string;
  latitude: number;
  longitude: number;
  elevation: number;
  useExternal: boolean;
  externalFile: string;
  variables: string[];
  points: DataPoint[];
  /** The inline file this gauge reads (merged view). */
  file?: string;
}

export type ObservationType = 'HYDROGRAPH' | 'STAGE' | 'RESERVOIR_STAGE' | 'RESERVOIR_INFLOW';

export interface Observation {
  type: ObservationType;
  station: string;
  latitude: number;
  longitude: number;
  elevation: number;
  useExternal: boolean;
  externalFile: string;
  topLevelRedirect: boolean;
}

export interface RvtConfig {
  gauges: Gauge[];
  observations: Observation[];
  points: DataPoint[];
}

export const RVT_WARNING = 'Could not parse gauges or observations from this file. Showing defaults — use the Source tab to avoid losing custom configuration.';

/** The role of a .rvt text (case ignored). */
export function rvtRole(text: string): RvtRole {
  if (text.trim() === '') return 'unknown';
  const lower = text.toLowerCase();
  if (/:gauge\b/.test(lower)) return 'manifest';
  if (lower.includes(':multidata')) return 'forcing_fragment';
  if (lower.includes(':observationdata')) return 'observation_fragment';
  if (lower.includes(':redirecttofile')) return 'manifest';
  return 'unknown';
}

export const defaultGauge = (): Gauge => ({ name: 'Main_Station', latitude: 45, longitude: -75, elevation: 100, useExternal: true, externalFile: 'forcing_data.tb0', variables: ['PRECIP', 'TEMP_MAX', 'TEMP_MIN'], points: [] });
export const newObservation = (station: string): Observation => ({ type: 'HYDROGRAPH', station, latitude: 45, longitude: -75, elevation: 100, useExternal: true, externalFile: 'observed_flow.tb0', topLevelRedirect: false });

const words = (line: string) => wordsIn(line.replace(/#.*$/, ''));
const DATED = /^(\d{4}-\d{2}-\d{2})\s+(\d{1,2}:\d{2}(:\d{2}(\.\d+)?)?)\s*(.*)$/;

function pointOf(date: string, time: string, values: string[], variables: readonly string[]): DataPoint {
  const at = (names: string[]) => {
    const i = variables.findIndex((v) => names.includes(v.toUpperCase()));
    return i >= 0 ? readNumber(values[i], 0) : 0;
  };
  return { date, time, precip: at(['PRECIP']), tempMax: at(['TEMP_MAX', 'TEMP_DAILY_MAX']), tempMin: at(['TEMP_MIN', 'TEMP_DAILY_MIN']) };
}

const addDays = (date: string, days: number) => {
  const t = Date.parse(`${date}T00:00:00Z`);
  return Number.isFinite(t) ? dateText(t + days * 86_400_000) : date;
};

/** A :MultiData block from `start`: its variables and points, and the line after it. */
function readMultiData(lines: readonly string[], start: number): { variables: string[]; points: DataPoint[]; next: number } {
  let variables: string[] = [];
  const points: DataPoint[] = [];
  let first: { date: string; time: string; step: number } | undefined;
  const rows: string[][] = [];
  let i = start + 1;
  for (; i < lines.length; i += 1) {
    const line = lines[i]!.trim();
    if (/^:EndMultiData/i.test(line)) break;
    if (line === '' || line.startsWith('#')) continue;
    const w = words(line);
    const head = (w[0] ?? '').toLowerCase();
    if (head === ':variable') variables.push(...w.slice(1));
    else if (head === ':parameters') variables = w.slice(1);
    else if (head.startsWith(':')) continue;
    else {
      const dated = DATED.exec(line);
      if (dated && variables.length > 0) {
        points.push(pointOf(dated[1]!, dated[2]!, words(dated[5] ?? ''), variables));
      } else if (dated) {
        const rest = words(dated[5] ?? '');
        first = { date: dated[1]!, time: dated[2]!, step: readNumber(rest[0], 1) };
      } else if (w.every((x) => Number.isFinite(Number(x)))) rows.push(w);
    }
  }
  if (variables.length === 0) variables = ['PRECIP', 'TEMP_MAX', 'TEMP_MIN'];
  if (points.length === 0 && rows.length > 0) {
    const start0 = first ?? { date: '2000-01-01', time: '00:00:00', step: 1 };
    rows.forEach((r, k) => points.push(pointOf(addDays(start0.date, k * start0.step), start0.time, r, variables)));
  }
  return { variables, points, next: i };
}

function observationType(raw: string): ObservationType {
  const t = raw.toUpperCase();
  if (t === 'STAGE' || t === 'GAGE_HEIGHT') return 'STAGE';
  if (t.includes('RESERVOIR') && t.includes('STAGE')) return 'RESERVOIR_STAGE';
  if (t.includes('RESERVOIR') && t.includes('INFLOW')) return 'RESERVOIR_INFLOW';
  return 'HYDROGRAPH';
}

export function parseRvt(text: string, filename = ''): { config: RvtConfig; warnings: string[] } {
  const lines = textLines(text);
  const gauges: Gauge[] = [];
  const observations: Observation[] = [];
  let points: DataPoint[] = [];
  let sawGauge = false;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!.trim();
    const w = words(line);
    const head = (w[0] ?? '').toLowerCase();
    if (head === ':redirecttofile') {
      observations.push({ ...newObservation(String(observations.length + 1)), externalFile: w.slice(1).join(' '), topLevelRedirect: true });
    } else if (head === ':multidata' && !sawGauge) {
      const block = readMultiData(lines, i);
      i = block.next;
      if (block.points.length > 0) {
        const name = filename.toLowerCase().endsWith('.rvt') ? filename.slice(0, -4) : 'Forcing';
        points = block.points;
        gauges.push({ ...defaultGauge(), name, useExternal: false, externalFile: '', variables: block.variables, points: block.points });
      }
    } else if (head === ':gauge') {
      sawGauge = true;
      const gauge: Gauge = { ...defaultGauge(), name: w.slice(1).join(' ') || `Gauge_${gauges.length + 1}`, useExternal: false, externalFile: 'forcing_data.tb0', variables: [] };
      for (i += 1; i < lines.length; i += 1) {
        const inner = lines[i]!.trim();
        const iw = words(inner);
        const key = (iw[0] ?? '').toLowerCase();
        if (key === ':endgauge') break;
        if (key === ':latitude') gauge.latitude = readNumber(iw[1], 45);
        else if (key === ':longitude') gauge.longitude = readNumber(iw[1], -75);
        else if (key === ':elevation') gauge.elevation = readNumber(iw[1], 100);
        else if (key === ':redirecttofile') {
          gauge.useExternal = true;
          gauge.externalFile = iw.slice(1).join(' ');
        } else if (key === ':multidata') {
          const block = readMultiData(lines, i);
          i = block.next;
          gauge.variables = block.variables;
          gauge.points = block.points;
        } else if (key === ':data') {
          gauge.variables = iw.slice(1);
          for (i += 1; i < lines.length && !/^:EndData/i.test(lines[i]!.trim()); i += 1) {
            const dated = DATED.exec(lines[i]!.trim());
            if (dated) {
              const v = words(dated[5] ?? '');
              gauge.points.push({ date: dated[1]!, time: dated[2]!, precip: readNumber(v[0], 0), tempMax: readNumber(v[1], 0), tempMin: readNumber(v[2], 0) });
            }
          }
        }
      }
      if (gauge.points.length > 0 && points.length === 0) points = gauge.points;
      gauges.push(gauge);
    } else if (head === ':observationdata') {
      if (w.length < 3) continue;
      const obs: Observation = { ...newObservation(w[2]!), type: observationType(w[1]!), useExternal: false, externalFile: 'observed_flow.tb0' };
      for (i += 1; i < lines.length; i += 1) {
        const iw = words(lines[i]!.trim());
        const key = (iw[0] ?? '').toLowerCase();
        if (key === ':endobservationdata') break;
        if (key === ':latitude') obs.latitude = readNumber(iw[1], 45);
        else if (key === ':longitude') obs.longitude = readNumber(iw[1], -75);
        else if (key === ':elevation') obs.elevation = readNumber(iw[1], 100);
        else if (key === ':redirecttofile') {
          obs.useExternal = true;
          obs.externalFile = iw.slice(1).join(' ');
        }
      }
      observations.push(obs);
    }
  }
  const role = rvtRole(text);
  if (role === 'forcing_fragment' && gauges.length > 0) return { config: { gauges, observations: [], points }, warnings: [] };
  if (role === 'observation_fragment' && observations.length > 0) return { config: { gauges: [], observations, points: [] }, warnings: [] };
  if (gauges.length === 0 && observations.length === 0 && text.trim().length > 60) {
    return { config: { gauges: [defaultGauge()], observations: [{ ...newObservation('1'), externalFile: 'observed_flow.tb0' }], points: [] }, warnings: [RVT_WARNING] };
  }
  return { config: { gauges: gauges.length > 0 ? gauges : [defaultGauge()], observations: observations.length > 0 ? observations : [newObservation('1')], points }, warnings: [] };
}

const valuesOf = (p: DataPoint) => [p.precip, p.tempMax, p.tempMin].map(formatNumber).join(' ');

function multiDataBlock(points: readonly DataPoint[], variables: readonly string[], indent: string): string[] {
  const out = [`${indent}:MultiData`];
  if (points.length > 0) {
    out.push(`${indent}  ${points[0]!.date} ${points[0]!.time} 1.0 ${points.length}`, `${indent}  :Parameters ${variables.join(' ')}`, `${indent}  :Units mm/d degC degC`);
    for (const p of points) out.push(`${indent}  ${valuesOf(p)}`);
  }
  out.push(`${indent}:EndMultiData`);
  return out;
}

/** The whole file anew: a forcing fragment as its :MultiData block, else a manifest. */
export function writeRvt(config: RvtConfig, text: string, filename = '', today = todayUtc()): string {
  const before = parseRvt(text, filename);
  if (text.trim() !== '' && JSON.stringify(before.config) === JSON.stringify(config)) return text;
  if (rvtRole(text) === 'forcing_fragment') {
    const gauge = config.gauges[0];
    const variables = gauge ? (gauge.variables.length >= 3 ? gauge.variables : ['PRECIP', 'TEMP_MAX', 'TEMP_MIN']) : ['PRECIP', 'TEMP_DAILY_MIN', 'TEMP_DAILY_MAX'];
    return `${multiDataBlock(gauge?.points ?? config.points, variables, '').join('\n')}\n`;
  }
  const out = ['# Raven Time Series File', '# Generated by Tolvane GUI', ':FileType rvt ASCII Raven 3.7', ':WrittenBy Tolvane', `:CreationDate ${today}`, ''];
  config.gauges.forEach((g, i) => {
    out.push(`# Meteorological Gauge: ${g.name}`, g.name === `Gauge_${i + 1}` ? ':Gauge' : `:Gauge ${g.name}`, `  :Latitude ${g.latitude.toFixed(4)}`, `  :Longitude ${g.longitude.toFixed(4)}`, `  :Elevation ${formatNumber(g.elevation)}`);
    if (g.useExternal) out.push(`  :RedirectToFile ${g.externalFile}`);
    else if (g.points.length > 0) out.push(...multiDataBlock(g.points, g.variables.length >= 3 ? g.variables : ['PRECIP', 'TEMP_MAX', 'TEMP_MIN'], '  '));
    else out.push(`  :Data ${g.variables.join(' ')}`, `  # Date Time ${g.variables.join(' ')}`, '  :EndData');
    out.push(':EndGauge', '');
  });
  for (const o of config.observations) {
    if (o.topLevelRedirect) {
      out.push(`:RedirectToFile ${o.externalFile}`);
      continue;
    }
    out.push(`# Observed ${o.type}`, `:ObservationData ${o.type} ${o.station}`, `  :Latitude ${o.latitude.toFixed(4)}`, `  :Longitude ${o.longitude.toFixed(4)}`, `  :Elevation ${formatNumber(o.elevation)}`);
    if (o.useExternal) out.push(`  :RedirectToFile ${o.externalFile}`);
    out.push(':EndObservationData', '');
  }
  out.push(':End');
  return `${out.join('\n')}\n`;
}

/** Points of an uploaded text table: date, time, precipitation, maximum and minimum temperature. */
export function pointsFromCsv(text: string): DataPoint[] {
  const out: DataPoint[] = [];
  for (const raw of textLines(text)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const parts = wordsIn(line, { commas: true });
    if (parts.length < 3) continue;
    const hasTime = /^\d{1,2}:\d{2}/.test(parts[1]!);
    const values = parts.slice(hasTime ? 2 : 1);
    out.push({ date: parts[0]!, time: hasTime ? parts[1]! : '00:00:00', precip: readNumber(values[0], 0), tempMax: readNumber(values[1], 0), tempMin: readNumber(values[2], 0) });
  }
  return out;
}
