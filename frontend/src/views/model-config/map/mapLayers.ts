// The watershed map's layers, built from the .rvh and the .rvt Raven reads, and the
// map preferences kept per project.
import { readJson, writeJson, isRecord } from '../../../lib/storage';
import { splitLines, words } from '../../../lib/text';
import { parseRvh } from '../visual/rvhModel';
import { parseRvt } from '../visual/rvtModel';
import type { ModelReads } from '../../../api/models';
import { mainManifest, type ModelFile, slotFile } from '../workflow/slots';

export interface MapFeature {
  id: string;
  kind: 'hru' | 'outlet' | 'link' | 'gauge' | 'site';
  name: string;
  /** Points: one position; links: two. */
  positions: [number, number][];
  colourKey: string;
  details: [string, string][];
  /** What the popup's series are looked up by: names, ids, files and variables. */
  tokens?: string[];
  /** The subbasin's name from the .rvh, for an outlet's popup title. */
  title?: string;
  /** The file whose inline data the popup may show: a gauge's forcing file, a site's observation file. */
  file?: string;
  /** A gauge's forcing variables. */
  variables?: string[];
}

export interface MapLayer {
  id: string;
  label: string;
  defaultVisible: boolean;
  features: MapFeature[];
}

export const validPosition = (lat: number, lon: number) => Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;

export function buildMapLayers(files: readonly ModelFile[], reads: ModelReads | undefined, routingLinks = false): MapLayer[] {
  const rvhFile = slotFile(files, '.rvh', reads);
  const manifest = mainManifest(files, reads);
  const { subbasins, hrus } = parseRvh(rvhFile?.content ?? '').config;
  const rvt = manifest?.content ? parseRvt(manifest.content, manifest.filename).config : { gauges: [], observations: [] };
  const layers: MapLayer[] = [];

  const hruFeatures: MapFeature[] = hrus
    .filter((h) => validPosition(h.latitude, h.longitude))
    .map((h) => ({
      id: `hru:${h.id}`,
      kind: 'hru',
      name: `HRU ${h.id}`,
      positions: [[h.latitude, h.longitude]],
      colourKey: String(h.basinId),
      details: [['HRU', String(h.id)], ['Basin ID', String(h.basinId)], ['Area', `${h.area} km²`], ['Elevation', `${h.elevation} m`], ['Land use', h.landUse]],
      tokens: [String(h.basinId), subbasins.find((s) => s.id === h.basinId)?.name ?? ''],
    }));
  layers.push({ id: 'hrus', label: 'HRU centroids', defaultVisible: true, features: hruFeatures });

  const points = new Map<number, [number, number]>();
  for (const s of subbasins) {
    const own = hrus.filter((h) => h.basinId === s.id && validPosition(h.latitude, h.longitude));
    if (own.length > 0) points.set(s.id, [own.reduce((a, h) => a + h.latitude, 0) / own.length, own.reduce((a, h) => a + h.longitude, 0) / own.length]);
  }
  const upstream = (id: number) => subbasins.filter((s) => s.downstream === id).map((s) => s.id);
  const outletDetails = (s: (typeof subbasins)[number]): [string, string][] => [
    ['Subbasin ID', String(s.id)], ['Name', s.name], ['Downstream ID', String(s.downstream)], ['Upstream ID', upstream(s.id).join(', ') || '—'],
    ['Reach length', `${s.reachLength.toFixed(2)} km`], ['Gauged', s.gauged ? 'Yes' : 'No'],
  ];
  layers.push({
    id: 'outlets',
    label: 'Subbasin outlets',
    defaultVisible: true,
    features: subbasins.filter((s) => points.has(s.id)).map((s) => ({ id: `outlet:${s.id}`, kind: 'outlet', name: s.name || String(s.id), title: s.name || String(s.id), positions: [points.get(s.id)!], colourKey: String(s.id), details: outletDetails(s), tokens: [s.name, String(s.id)] })),
  });
  layers.push({
    id: 'links',
    label: 'Subbasin routing links',
    defaultVisible: routingLinks,
    features: subbasins
      .filter((s) => s.downstream >= 0 && points.has(s.id) && points.has(s.downstream))
      .map((s) => ({ id: `link:${s.id}`, kind: 'link', name: `${s.name} → ${s.downstream}`, positions: [points.get(s.id)!, points.get(s.downstream)!], colourKey: String(s.id), details: [['From', String(s.id)], ['To', String(s.downstream)]] })),
  });
  const gaugeFeature = (g: (typeof rvt.gauges)[number], i: number): MapFeature => {
    // A gauge that redirects to its forcing file declares its variables there.
    const variables = g.variables.length > 0 || !g.useExternal ? g.variables : declaredVariables(fileText(files, reads, g.externalFile));
    const details: [string, string][] = [['Gauge', g.name], ['Elevation', `${g.elevation.toFixed(1)} m`], ['Forcing file', g.useExternal ? g.externalFile : 'inline']];
    if (variables.length > 0) details.push(['Variables', variables.join(', ')]);
    return {
      id: `gauge:${i}`, kind: 'gauge', name: g.name, positions: [[g.latitude, g.longitude]], colourKey: g.name, details,
      tokens: [g.name, g.useExternal ? g.externalFile : '', ...variables],
      ...(g.useExternal && g.externalFile ? { file: g.externalFile } : {}), variables,
    };
  };
  layers.push({
    id: 'gauges',
    label: 'Meteorological gauges',
    defaultVisible: true,
    features: rvt.gauges.filter((g) => validPosition(g.latitude, g.longitude)).map(gaugeFeature),
  });
  const redirects = rvt.observations.filter((o) => o.topLevelRedirect).map((o) => o.externalFile);
  const sites: MapFeature[] = subbasins
    .filter((s) => s.gauged && points.has(s.id))
    .map((s) => ({ id: `site:${s.id}`, kind: 'site', name: s.name, positions: [points.get(s.id)!], colourKey: String(s.id), details: [['Site', s.name], ['Subbasin', String(s.id)], ['Type', 'HYDROGRAPH'], ['Observation file', redirects.join(', ')], ...outletDetails(s)], tokens: [s.name, String(s.id)], ...(redirects[0] ? { file: redirects[0] } : {}) }));
  rvt.observations
    .filter((o) => !o.topLevelRedirect && validPosition(o.latitude, o.longitude))
    .forEach((o, i) => sites.push({ id: `station:${i}`, kind: 'site', name: o.useExternal ? o.externalFile : `Station ${o.station}`, positions: [[o.latitude, o.longitude]], colourKey: o.station, details: [['Site', o.station], ['Type', o.type]], tokens: [o.station, o.useExternal ? o.externalFile : ''], ...(o.useExternal && o.externalFile ? { file: o.externalFile } : {}) }));
  layers.push({ id: 'sites', label: 'Observation sites', defaultVisible: true, features: sites });
  return layers.filter((l) => l.features.length > 0);
}

/** The text of a model file named by a reference (its last path part, in any case). */
/** The text of the file a redirect leads to, when Raven reads it: the name as written, from the model folder. */
function fileText(files: readonly ModelFile[], reads: ModelReads | undefined, reference: string): string {
  const read = reads?.files.find((f) => f.path === reference && f.problem === null);
  return read ? (files.find((f) => f.filename === read.path)?.content ?? '') : '';
}

/** The forcing variables a file declares: its :Parameters lines and the variable of each :Data block. */
export function declaredVariables(text: string): string[] {
  const found: string[] = [];
  for (const line of splitLines(text)) {
    const w = words(line.replace(/#.*$/, ''));
    const head = (w[0] ?? '').toLowerCase();
    const named = head === ':parameters' ? w.slice(1) : head === ':data' && w[1] ? [w[1]] : [];
    for (const v of named) if (!found.includes(v)) found.push(v);
  }
  return found;
}

/** The basin's area in km²: the sum of the .rvh's HRU areas. */
export function basinArea(files: readonly ModelFile[], reads: ModelReads | undefined): number {
  const rvhFile = slotFile(files, '.rvh', reads);
  return parseRvh(rvhFile?.content ?? '').config.hrus.reduce((sum, h) => sum + (Number.isFinite(h.area) && h.area > 0 ? h.area : 0), 0);
}

const KM_PER_DEGREE = 111.32;

/**
 * The corners of a square of the basin's area around the middle of the points, when the
 * points alone span less than that (one subbasin is one point): the map then shows the
 * basin's size rather than a street.
 */
export function extentOf(points: readonly [number, number][], areaKm2: number): [[number, number], [number, number]] | undefined {
  if (points.length === 0) return undefined;
  const lats = points.map((p) => p[0]);
  const lons = points.map((p) => p[1]);
  let [south, north, west, east] = [Math.min(...lats), Math.max(...lats), Math.min(...lons), Math.max(...lons)];
  const half = Math.sqrt(Math.max(areaKm2, 1)) / 2;
  const middle = [(south + north) / 2, (west + east) / 2] as const;
  const halfLat = half / KM_PER_DEGREE;
  const halfLon = half / (KM_PER_DEGREE * Math.max(0.05, Math.cos((middle[0] * Math.PI) / 180)));
  south = Math.max(-90, Math.min(south, middle[0] - halfLat));
  north = Math.min(90, Math.max(north, middle[0] + halfLat));
  west = Math.max(-180, Math.min(west, middle[1] - halfLon));
  east = Math.min(180, Math.max(east, middle[1] + halfLon));
  return [[south, west], [north, east]];
}

// ---------------------------------------------------------------------------------------
// Symbology

export const PALETTES = {
  'Theme default': ['#6366f1', '#0ea5e9', '#22c55e', '#f59e0b', '#ef4444', '#a855f7', '#14b8a6', '#f97316', '#84cc16', '#ec4899'],
  Viridis: ['#440154', '#482878', '#3e4989', '#31688e', '#26828e', '#1f9e89', '#35b779', '#6ece58', '#b5de2b', '#fde725'],
  Plasma: ['#0d0887', '#46039f', '#7201a8', '#9c179e', '#bd3786', '#d8576b', '#ed7953', '#fb9f3a', '#fdca26', '#f0f921'],
  Inferno: ['#000004', '#1b0c41', '#4a0c6b', '#781c6d', '#a52c60', '#cf4446', '#ed6925', '#fb9b06', '#f7d13d', '#fcffa4'],
  'Cool-warm': ['#3b4cc0', '#5977e3', '#7b9ff9', '#9ebeff', '#c0d4f5', '#dddcdc', '#f2cbb7', '#f7ac8e', '#ee8468', '#d65244'],
  Spectral: ['#9e0142', '#d53e4f', '#f46d43', '#fdae61', '#fee08b', '#e6f598', '#abdda4', '#66c2a5', '#3288bd', '#5e4fa2'],
  Blues: ['#deebf7', '#c6dbef', '#9ecae1', '#6baed6', '#4292c6', '#2171b5', '#08519c', '#08306b', '#3182bd', '#6baed6'],
} as const;
export type PaletteName = keyof typeof PALETTES;

export interface Symbology {
  palette: PaletteName;
  colourBy: 'id' | 'single';
  colour: string;
  pointRadius: number;
  lineWeight: number;
  lineOpacity: number;
  dash: 'Solid' | 'Dashed' | 'Dotted';
  routingLinks: boolean;
}

export const DEFAULT_SYMBOLOGY: Symbology = { palette: 'Theme default', colourBy: 'id', colour: '#6366f1', pointRadius: 6, lineWeight: 2, lineOpacity: 0.9, dash: 'Solid', routingLinks: false };

function acceptSymbology(value: unknown): Symbology {
  const out = { ...DEFAULT_SYMBOLOGY };
  if (!isRecord(value)) return out;
  if (typeof value.palette === 'string' && value.palette in PALETTES) out.palette = value.palette as PaletteName;
  if (value.colourBy === 'single') out.colourBy = 'single';
  if (typeof value.colour === 'string' && /^#[0-9a-f]{6}$/i.test(value.colour)) out.colour = value.colour.toLowerCase();
  const number = (v: unknown, min: number, max: number, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : fallback);
  out.pointRadius = number(value.pointRadius, 2, 20, out.pointRadius);
  out.lineWeight = number(value.lineWeight, 1, 8, out.lineWeight);
  out.lineOpacity = number(value.lineOpacity, 0.1, 1, out.lineOpacity);
  if (value.dash === 'Dashed' || value.dash === 'Dotted') out.dash = value.dash;
  if (typeof value.routingLinks === 'boolean') out.routingLinks = value.routingLinks;
  return out;
}

/** A feature's colour: one colour for all, or its key's place in the palette. */
export function featureColour(key: string, symbology: Symbology): string {
  if (symbology.colourBy === 'single') return symbology.colour;
  const palette = PALETTES[symbology.palette];
  const n = Number(key);
  if (Number.isInteger(n) && n >= 0) return palette[n % palette.length]!;
  let h = 0;
  for (const c of key) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return palette[h % palette.length]!;
}

export const dashArray = (dash: Symbology['dash']) => (dash === 'Dashed' ? '8 6' : dash === 'Dotted' ? '2 6' : undefined);

// ---------------------------------------------------------------------------------------
// Preferences

export type BasemapId = 'workbench' | 'osm' | 'topo' | 'canvas' | 'custom';

export interface MapPrefs {
  layers: Record<string, boolean>;
  basemap: BasemapId;
  customUrl: string;
  customAttribution: string;
  autoFit: boolean;
  labels: boolean;
  popupDetail: 'detailed' | 'compact';
  symbology: Symbology;
  view?: { lat: number; lng: number; zoom: number };
}

export const DEFAULT_MAP_PREFS: MapPrefs = { layers: {}, basemap: 'workbench', customUrl: '', customAttribution: '', autoFit: false, labels: false, popupDetail: 'detailed', symbology: DEFAULT_SYMBOLOGY };

export const mapPrefsKey = (projectId: string) => `raven-map-prefs:${projectId}`;
export const basemapMigratedKey = (projectId: string) => `raven-map-basemap-canvas:${projectId}`;

const BASEMAPS: readonly BasemapId[] = ['workbench', 'osm', 'topo', 'canvas', 'custom'];

function acceptPrefs(value: unknown): MapPrefs | undefined {
  if (!isRecord(value)) return undefined;
  const out: MapPrefs = { ...DEFAULT_MAP_PREFS, layers: {} };
  if (isRecord(value.layers)) for (const [k, v] of Object.entries(value.layers)) if (typeof v === 'boolean') out.layers[k] = v;
  if (BASEMAPS.includes(value.basemap as BasemapId)) out.basemap = value.basemap as BasemapId;
  if (typeof value.customUrl === 'string') out.customUrl = value.customUrl;
  if (typeof value.customAttribution === 'string') out.customAttribution = value.customAttribution;
  if (typeof value.autoFit === 'boolean') out.autoFit = value.autoFit;
  if (typeof value.labels === 'boolean') out.labels = value.labels;
  if (value.popupDetail === 'compact') out.popupDetail = 'compact';
  out.symbology = acceptSymbology(value.symbology);
  const v = value.view;
  if (isRecord(v) && [v.lat, v.lng, v.zoom].every((x) => typeof x === 'number' && Number.isFinite(x))) out.view = { lat: v.lat as number, lng: v.lng as number, zoom: v.zoom as number };
  return out;
}

/** The project's map preferences; an OpenStreetMap basemap becomes "Workbench" once. */
export function readMapPrefs(projectId: string): MapPrefs {
  const prefs = readJson(mapPrefsKey(projectId), acceptPrefs, DEFAULT_MAP_PREFS);
  if (readJson(basemapMigratedKey(projectId), (v) => (v === true ? true : undefined), false)) return prefs;
  writeJson(basemapMigratedKey(projectId), true);
  if (prefs.basemap !== 'osm') return prefs;
  const migrated = { ...prefs, basemap: 'workbench' as const };
  writeJson(mapPrefsKey(projectId), migrated);
  return migrated;
}

export const writeMapPrefs = (projectId: string, prefs: MapPrefs) => writeJson(mapPrefsKey(projectId), prefs);

/** A custom tile address is used only over HTTP(S) with {z}, {x} and {y} or {-y}. */
export function validTileUrl(url: string): boolean {
  try {
    const scheme = new URL(url.replace(/\{-?[a-z]\}/g, '0')).protocol;
    return (scheme === 'http:' || scheme === 'https:') && url.includes('{z}') && url.includes('{x}') && (url.includes('{y}') || url.includes('{-y}'));
  } catch {
    return false;
  }
}
