// The watershed map: HRUs, subbasin outlets, routing links, gauges and observation sites
// over a tile basemap or the offline canvas basemap.
import 'leaflet/dist/leaflet.css';

import { Button, Checkbox, Group, Paper, Popover, Select, Stack, Switch, Text, TextInput } from '@mantine/core';
import L from 'leaflet';
import { useEffect, useMemo, useRef, useState } from 'react';

import { buildMapLayers, type BasemapId, DEFAULT_MAP_PREFS, type MapFeature, type MapPrefs, readMapPrefs, validTileUrl, writeMapPrefs } from './mapLayers';
import { removeKey } from '../../../lib/storage';
import { mapPrefsKey } from './mapLayers';
import type { ModelFile } from '../workflow/slots';

const PALETTE = ['#6366f1', '#0ea5e9', '#22c55e', '#f59e0b', '#ef4444', '#a855f7', '#14b8a6', '#f97316', '#84cc16', '#ec4899'];
function colourOf(key: string): string {
  let h = 0;
  for (const c of key) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length]!;
}

const TILE_SOURCES: Record<'workbench' | 'osm' | 'topo', { url: string; maxZoom: number; attribution: string; grey?: boolean }> = {
  workbench: { url: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png', maxZoom: 19, attribution: '© OpenStreetMap contributors', grey: true },
  osm: { url: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png', maxZoom: 19, attribution: '© OpenStreetMap contributors' },
  topo: { url: 'https://tile.opentopomap.org/{z}/{x}/{y}.png', maxZoom: 17, attribution: '© OpenTopoMap (CC-BY-SA)' },
};

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

/** A basemap drawn on canvas tiles: a plain ground with a graticule, needing no network. */
function canvasBasemap(dark: boolean): L.GridLayer {
  const CanvasTiles = L.GridLayer.extend({
    createTile(coords: L.Coords) {
    const tile = document.createElement('canvas');
    tile.width = 256;
    tile.height = 256;
    const ctx = tile.getContext('2d');
    if (ctx) {
      ctx.fillStyle = dark ? '#1f2430' : '#eef1f5';
      ctx.fillRect(0, 0, 256, 256);
      ctx.strokeStyle = dark ? '#2e3546' : '#d7dce4';
      ctx.lineWidth = 1;
      ctx.strokeRect(0.5, 0.5, 255, 255);
      if (coords.z >= 8) {
        ctx.strokeStyle = dark ? '#272d3a' : '#e3e7ed';
        ctx.beginPath();
        ctx.moveTo(128, 0);
        ctx.lineTo(128, 256);
        ctx.moveTo(0, 128);
        ctx.lineTo(256, 128);
        ctx.stroke();
      }
    }
    return tile;
    },
  }) as new (options: L.GridLayerOptions) => L.GridLayer;
  return new CanvasTiles({ tileSize: 256, maxZoom: 19, attribution: 'Canvas basemap' });
}

function basemapLayer(prefs: MapPrefs, dark: boolean): L.Layer {
  const id: BasemapId = prefs.basemap;
  if (id === 'canvas') return canvasBasemap(true);
  if (id === 'custom') return validTileUrl(prefs.customUrl) ? L.tileLayer(prefs.customUrl, { attribution: escapeHtml(prefs.customAttribution) }) : canvasBasemap(dark);
  const source = TILE_SOURCES[id];
  return L.tileLayer(source.url, { maxZoom: source.maxZoom, attribution: source.attribution, className: source.grey ? (dark ? 'tiles-grey-dark' : 'tiles-grey') : '' });
}

function popupHtml(feature: MapFeature, layerLabel: string, compact: boolean): string {
  const rows = feature.details.filter(([label, value]) => !(label === 'Name' && value === feature.name)).slice(0, compact ? 3 : undefined);
  const badge = feature.kind === 'outlet' ? 'Subbasin outlet' : layerLabel.split(':')[0];
  return `<div class="map-popup"><div><span class="map-swatch" style="background:${colourOf(feature.colourKey)}"></span><small>${escapeHtml(badge!)}</small></div><b>${escapeHtml(feature.name)}</b><div><small>Details</small></div><table>${rows.map(([l, v]) => `<tr><td>${escapeHtml(l)}</td><td>${escapeHtml(v)}</td></tr>`).join('')}</table></div>`;
}

export function WatershedMap({ projectId, files, dark = false, onOpenSetup }: { projectId: string; files: readonly ModelFile[]; dark?: boolean; onOpenSetup?(): void }) {
  const host = useRef<HTMLDivElement>(null);
  const map = useRef<L.Map | null>(null);
  const [prefs, setPrefsState] = useState<MapPrefs>(() => readMapPrefs(projectId));
  const layers = useMemo(() => buildMapLayers(files), [files]);
  const fitted = useRef(false);
  const setPrefs = (patch: Partial<MapPrefs>) =>
    setPrefsState((old) => {
      const next = { ...old, ...patch };
      writeMapPrefs(projectId, next);
      return next;
    });
  const visible = (id: string, fallback: boolean) => prefs.layers[id] ?? fallback;

  useEffect(() => {
    if (!host.current) return undefined;
    const created = L.map(host.current, { zoomControl: true, preferCanvas: true, attributionControl: true }).setView([45, -75], 4);
    map.current = created;
    let timer: ReturnType<typeof setTimeout> | undefined;
    created.on('moveend', () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const c = created.getCenter();
        setPrefsState((old) => {
          const next = { ...old, view: { lat: c.lat, lng: c.lng, zoom: created.getZoom() } };
          writeMapPrefs(projectId, next);
          return next;
        });
      }, 400);
    });
    return () => {
      clearTimeout(timer);
      created.remove();
      map.current = null;
    };
  }, [projectId]);

  useEffect(() => {
    const m = map.current;
    if (!m) return undefined;
    const base = basemapLayer(prefs, dark).addTo(m);
    return () => void base.remove();
  }, [prefs.basemap, prefs.customUrl, prefs.customAttribution, dark]);

  useEffect(() => {
    const m = map.current;
    if (!m) return undefined;
    const renderer = L.canvas();
    const group = L.featureGroup();
    for (const layer of layers) {
      if (!visible(layer.id, layer.defaultVisible)) continue;
      for (const f of layer.features) {
        const colour = colourOf(f.colourKey);
        const shape =
          f.kind === 'link'
            ? L.polyline(f.positions, { color: colour, weight: 2, opacity: 0.9, renderer })
            : L.circleMarker(f.positions[0]!, { radius: f.kind === 'hru' ? 6 : 8, color: f.kind === 'outlet' ? '#1e293b' : colour, fillColor: colour, fillOpacity: f.kind === 'hru' ? 0.75 : 0.95, weight: f.kind === 'hru' ? 1 : 2, renderer });
        shape.bindPopup(popupHtml(f, layer.label, prefs.popupDetail === 'compact'));
        if (prefs.labels) shape.bindTooltip(f.name, { permanent: true, direction: 'right', className: 'map-label' });
        group.addLayer(shape);
      }
    }
    group.addTo(m);
    const bounds = group.getBounds();
    if (bounds.isValid() && ((!fitted.current && !prefs.view) || prefs.autoFit)) m.fitBounds(bounds, { maxZoom: 16, padding: [24, 24] });
    else if (!fitted.current && prefs.view) m.setView([prefs.view.lat, prefs.view.lng], prefs.view.zoom);
    fitted.current = true;
    return () => void group.remove();
    // The saved view changes with every move; only what is drawn matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layers, prefs.layers, prefs.labels, prefs.popupDetail, prefs.autoFit]);

  const fit = () => {
    const all = layers.flatMap((l) => l.features.flatMap((f) => f.positions));
    if (all.length > 0) map.current?.fitBounds(L.latLngBounds(all), { maxZoom: 16, padding: [24, 24] });
  };

  return (
    <Stack gap={6} h="100%" data-testid="watershed-map">
      <Group gap="xs">
        <Popover position="bottom-start" shadow="md">
          <Popover.Target><Button size="xs" variant="default">Layers</Button></Popover.Target>
          <Popover.Dropdown>
            <Text size="xs" fw={600}>Model files · {layers.filter((l) => visible(l.id, l.defaultVisible)).length} of {layers.length} visible</Text>
            <Group gap={4} my={4}>
              <Button size="compact-xs" variant="subtle" onClick={() => setPrefs({ layers: Object.fromEntries(layers.map((l) => [l.id, true])) })}>All</Button>
              <Button size="compact-xs" variant="subtle" onClick={() => setPrefs({ layers: Object.fromEntries(layers.map((l) => [l.id, false])) })}>None</Button>
            </Group>
            {layers.map((l) => (
              <Checkbox key={l.id} size="xs" my={4} label={`${l.label} (${l.features.length})`} checked={visible(l.id, l.defaultVisible)} onChange={(e) => setPrefs({ layers: { ...prefs.layers, [l.id]: e.currentTarget.checked } })} />
            ))}
          </Popover.Dropdown>
        </Popover>
        <Popover position="bottom-start" shadow="md" width={300}>
          <Popover.Target><Button size="xs" variant="default">Style</Button></Popover.Target>
          <Popover.Dropdown>
            <Stack gap="xs">
              <Select size="xs" label="Basemap" value={prefs.basemap} onChange={(v) => v && setPrefs({ basemap: v as BasemapId })}
                data={[{ value: 'workbench', label: 'Workbench' }, { value: 'osm', label: 'OpenStreetMap' }, { value: 'topo', label: 'OpenTopoMap' }, { value: 'canvas', label: 'Dark canvas' }, { value: 'custom', label: 'Custom tile URL' }]} comboboxProps={{ withinPortal: false }} />
              {prefs.basemap === 'custom' && (
                <>
                  <TextInput size="xs" label="Tile URL" placeholder="https://…/{z}/{x}/{y}.png" value={prefs.customUrl} onChange={(e) => setPrefs({ customUrl: e.currentTarget.value })} />
                  <TextInput size="xs" label="Attribution" placeholder="© Your map provider" value={prefs.customAttribution} onChange={(e) => setPrefs({ customAttribution: e.currentTarget.value })} />
                </>
              )}
              <Switch size="xs" label="Auto-fit when layers change" checked={prefs.autoFit} onChange={(e) => setPrefs({ autoFit: e.currentTarget.checked })} />
              <Switch size="xs" label="Show feature labels on map" checked={prefs.labels} onChange={(e) => setPrefs({ labels: e.currentTarget.checked })} />
              <Select size="xs" label="Popup detail" value={prefs.popupDetail} onChange={(v) => v && setPrefs({ popupDetail: v as MapPrefs['popupDetail'] })} data={[{ value: 'detailed', label: 'Detailed' }, { value: 'compact', label: 'Compact' }]} comboboxProps={{ withinPortal: false }} />
              <Group gap={4}>
                <Button size="compact-xs" variant="light" onClick={fit}>Fit to extent</Button>
                <Button size="compact-xs" variant="light" onClick={() => (prefs.view ? map.current?.setView([prefs.view.lat, prefs.view.lng], prefs.view.zoom) : fit())}>Reset view</Button>
                <Button size="compact-xs" variant="light" color="red" onClick={() => { removeKey(mapPrefsKey(projectId)); setPrefsState(DEFAULT_MAP_PREFS); }}>Reset defaults</Button>
              </Group>
            </Stack>
          </Popover.Dropdown>
        </Popover>
      </Group>
      {layers.length === 0 && (
        <Paper withBorder p="md">
          <Text fw={600}>No map layers</Text>
          <Text size="sm" c="dimmed">No watershed, HRU, or routing geometry found for this project.</Text>
          {onOpenSetup && <Button size="xs" mt="xs" onClick={onOpenSetup}>Open model setup</Button>}
        </Paper>
      )}
      <div ref={host} className="watershed-map-canvas" style={{ flex: 1, minHeight: 420, borderRadius: 8, overflow: 'hidden' }} />
    </Stack>
  );
}
