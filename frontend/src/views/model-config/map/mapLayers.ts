// The watershed map's layers, built from the .rvh and the main .rvt manifest, and the
// map preferences kept per project.
import { readJson, writeJson, isRecord } from '../../../lib/storage';
import { parseRvh } from '../visual/rvhModel';
import { parseRvt } from '../visual/rvtModel';
import { mainManifest, type ModelFile } from '../workflow/slots';

export interface MapFeature {
  id: string;
  kind: 'hru' | 'outlet' | 'link' | 'gauge' | 'site';
  name: string;
  /** Points: one position; links: two. */
  positions: [number, number][];
  colourKey: string;
  details: [string, string][];
}

export interface MapLayer {
  id: string;
  label: string;
  defaultVisible: boolean;
  features: MapFeature[];
}

export const validPosition = (lat: number, lon: number) => Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;

export function buildMapLayers(files: readonly ModelFile[], routingLinks = false): MapLayer[] {
  const rvhFile = files.find((f) => f.filename.toLowerCase().endsWith('.rvh'));
  const manifest = mainManifest(files);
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
    features: subbasins.filter((s) => points.has(s.id)).map((s) => ({ id: `outlet:${s.id}`, kind: 'outlet', name: s.name || String(s.id), positions: [points.get(s.id)!], colourKey: String(s.id), details: outletDetails(s) })),
  });
  layers.push({
    id: 'links',
    label: 'Subbasin routing links',
    defaultVisible: routingLinks,
    features: subbasins
      .filter((s) => s.downstream >= 0 && points.has(s.id) && points.has(s.downstream))
      .map((s) => ({ id: `link:${s.id}`, kind: 'link', name: `${s.name} → ${s.downstream}`, positions: [points.get(s.id)!, points.get(s.downstream)!], colourKey: String(s.id), details: [['From', String(s.id)], ['To', String(s.downstream)]] })),
  });
  layers.push({
    id: 'gauges',
    label: 'Meteorological gauges',
    defaultVisible: true,
    features: rvt.gauges
      .filter((g) => validPosition(g.latitude, g.longitude))
      .map((g, i) => ({ id: `gauge:${i}`, kind: 'gauge', name: g.name, positions: [[g.latitude, g.longitude]], colourKey: g.name, details: [['Gauge', g.name], ['Elevation', `${g.elevation.toFixed(1)} m`], ['Forcing file', g.useExternal ? g.externalFile : 'inline'], ['Variables', g.variables.join(', ')]] })),
  });
  const redirects = rvt.observations.filter((o) => o.topLevelRedirect).map((o) => o.externalFile);
  const sites: MapFeature[] = subbasins
    .filter((s) => s.gauged && points.has(s.id))
    .map((s) => ({ id: `site:${s.id}`, kind: 'site', name: s.name, positions: [points.get(s.id)!], colourKey: String(s.id), details: [['Site', s.name], ['Subbasin', String(s.id)], ['Type', 'HYDROGRAPH'], ['Observation file', redirects.join(', ')], ...outletDetails(s)] }));
  rvt.observations
    .filter((o) => !o.topLevelRedirect && validPosition(o.latitude, o.longitude))
    .forEach((o, i) => sites.push({ id: `station:${i}`, kind: 'site', name: o.useExternal ? o.externalFile : `Station ${o.station}`, positions: [[o.latitude, o.longitude]], colourKey: o.station, details: [['Site', o.station], ['Type', o.type]] }));
  layers.push({ id: 'sites', label: 'Observation sites', defaultVisible: true, features: sites });
  return layers.filter((l) => l.features.length > 0);
}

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
  view?: { lat: number; lng: number; zoom: number };
}

export const DEFAULT_MAP_PREFS: MapPrefs = { layers: {}, basemap: 'workbench', customUrl: '', customAttribution: '', autoFit: false, labels: false, popupDetail: 'detailed' };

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
