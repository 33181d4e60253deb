// The watershed map: HRUs, subbasin outlets, routing links, gauges and observation sites
// over a tile basemap or the offline canvas basemap.
import 'leaflet/dist/leaflet.css';

import { Alert, Button, Checkbox, ColorInput, Group, NumberInput, Paper, Popover, SegmentedControl, Select, Stack, Switch, Text, TextInput } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import L from 'leaflet';
import { useEffect, useMemo, useRef, useState } from 'react';

import { useAnalysisSeries } from '../../../api/analysisSeriesQuery';
import { queryKeys } from '../../../api/queries';
import { resultsApi } from '../../../api/results';
import { readJson, removeKey, STORAGE_KEYS, writeJson } from '../../../lib/storage';
import type { ModelReads } from '../../../api/models';
import type { ModelFile } from '../workflow/slots';
import { FeaturePopup } from './FeaturePopup';
import { readCatalogueSeries } from './popupSeries';
import { basinArea, buildMapLayers, type BasemapId, dashArray, DEFAULT_MAP_PREFS, DEFAULT_SYMBOLOGY, extentOf, featureColour, type MapFeature, type MapPrefs, mapPrefsKey, PALETTES, type PaletteName, readMapPrefs, type Symbology, validTileUrl, writeMapPrefs } from './mapLayers';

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

/** Whether the basemap's tiles come from a service outside this computer. */
const fetchesTiles = (prefs: MapPrefs) => prefs.basemap !== 'canvas' && (prefs.basemap !== 'custom' || validTileUrl(prefs.customUrl));

/** The service a basemap fetches from, by its host. */
function tileHost(prefs: MapPrefs): string {
  const url = prefs.basemap === 'custom' ? prefs.customUrl : prefs.basemap === 'canvas' ? '' : TILE_SOURCES[prefs.basemap].url;
  try {
    return new URL(url.replace(/\{-?[a-z]\}/g, '0')).host;
  } catch {
    return 'a tile service';
  }
}

// Until the user allows it, the map asks nothing of outside services: it is drawn on the canvas
// basemap, with one click to load the chosen basemap's tiles.
function basemapLayer(prefs: MapPrefs, dark: boolean, allowed: boolean): L.Layer {
  const id: BasemapId = prefs.basemap;
  if (!allowed && fetchesTiles(prefs)) return canvasBasemap(dark);
  if (id === 'canvas') return canvasBasemap(true);
  if (id === 'custom') return validTileUrl(prefs.customUrl) ? L.tileLayer(prefs.customUrl, { attribution: escapeHtml(prefs.customAttribution) }) : canvasBasemap(dark);
  const source = TILE_SOURCES[id];
  return L.tileLayer(source.url, { maxZoom: source.maxZoom, attribution: source.attribution, className: source.grey ? (dark ? 'tiles-grey-dark' : 'tiles-grey') : '' });
}

export function WatershedMap({ projectId, files, reads, dark = false, onOpenSetup }: { projectId: string; files: readonly ModelFile[]; reads: ModelReads | undefined; dark?: boolean; onOpenSetup?(): void }) {
  const host = useRef<HTMLDivElement>(null);
  const map = useRef<L.Map | null>(null);
  const [prefs, setPrefsState] = useState<MapPrefs>(() => readMapPrefs(projectId));
  const [tilesAllowed, setTilesAllowed] = useState(() => readJson(STORAGE_KEYS.mapTilesAllowed, (v) => (v === true ? true : undefined), false));
  const allowTiles = () => {
    writeJson(STORAGE_KEYS.mapTilesAllowed, true);
    setTilesAllowed(true);
  };
  const symbology = prefs.symbology;
  const layers = useMemo(() => buildMapLayers(files, reads, symbology.routingLinks), [files, reads, symbology.routingLinks]);
  const area = useMemo(() => basinArea(files, reads), [files, reads]);
  const fitted = useRef(false);
  const [selected, setSelected] = useState<{ feature: MapFeature; layer: string } | null>(null);
  const [tiles, setTiles] = useState<'unknown' | 'loading' | 'offline'>('unknown');
  const hydrographs = useQuery({ queryKey: queryKeys.hydrographs(projectId), queryFn: () => resultsApi.getHydrographs(projectId), retry: false, enabled: selected !== null });
  // The same answer the statistics pages read; the popup takes its series as a fallback.
  const analysisSeries = useAnalysisSeries(projectId, selected !== null);
  const catalogue = useMemo(() => readCatalogueSeries(analysisSeries.data), [analysisSeries.data]);
  const filesByName = useMemo(() => new Map(files.filter((f) => typeof f.content === 'string').map((f) => [f.filename, f.content!])), [files]);
  const periods = useQuery({ queryKey: queryKeys.evaluationPeriods(projectId), queryFn: () => resultsApi.getEvaluationPeriods(projectId), retry: false, select: (a) => a.periods ?? [] });
  const [period, setPeriod] = useState<string | null>(null);
  // The calibration period, else the first, is chosen once.
  const chosenPeriod = period ?? (periods.data?.find((p) => p.name.toUpperCase() === 'CALIBRATION') ?? periods.data?.[0])?.name ?? 'all';
  const setSymbology = (patch: Partial<Symbology>) => setPrefs({ symbology: { ...symbology, ...patch } });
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
    // The box changes size with the window, the panels and the notices above it.
    const resized = new ResizeObserver(() => created.invalidateSize());
    resized.observe(host.current);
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
      resized.disconnect();
      created.remove();
      map.current = null;
    };
  }, [projectId]);

  useEffect(() => {
    const m = map.current;
    if (!m) return undefined;
    const base = basemapLayer(prefs, dark, tilesAllowed);
    // Tiles that never load (no network) would leave a grey square: say so instead.
    if (base instanceof L.TileLayer) {
      let loaded = false;
      setTiles('loading');
      base.on('tileload', () => {
        loaded = true;
        setTiles('unknown');
      });
      base.on('tileerror', () => !loaded && setTiles('offline'));
    } else setTiles('unknown');
    base.addTo(m);
    return () => void base.remove();
  }, [prefs.basemap, prefs.customUrl, prefs.customAttribution, dark, tilesAllowed]);

  useEffect(() => {
    const m = map.current;
    if (!m) return undefined;
    const renderer = L.canvas();
    const group = L.featureGroup();
    for (const layer of layers) {
      if (!visible(layer.id, layer.defaultVisible)) continue;
      for (const f of layer.features) {
        const colour = featureColour(f.colourKey, symbology);
        const radius = f.kind === 'hru' ? symbology.pointRadius : symbology.pointRadius + 2;
        const shape =
          f.kind === 'link'
            ? L.polyline(f.positions, { color: colour, weight: symbology.lineWeight, opacity: symbology.lineOpacity, dashArray: dashArray(symbology.dash), renderer })
            : L.circleMarker(f.positions[0]!, { radius, color: f.kind === 'outlet' ? '#1e293b' : colour, fillColor: colour, fillOpacity: f.kind === 'hru' ? 0.75 : 0.95, weight: f.kind === 'hru' ? 1 : 2, renderer });
        shape.on('click', () => setSelected({ feature: f, layer: layer.label }));
        if (prefs.labels) shape.bindTooltip(f.name, { permanent: true, direction: 'right', className: 'map-label' });
        group.addLayer(shape);
      }
    }
    group.addTo(m);
    const extent = extentOf(shownPoints(), area);
    if (extent && ((!fitted.current && !prefs.view) || prefs.autoFit)) m.fitBounds(extent, { maxZoom: 16, padding: [24, 24] });
    else if (!fitted.current && prefs.view) m.setView([prefs.view.lat, prefs.view.lng], prefs.view.zoom);
    fitted.current = true;
    return () => void group.remove();
    // The saved view changes with every move; only what is drawn matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layers, prefs.layers, prefs.labels, prefs.autoFit, symbology, area]);

  function shownPoints(): [number, number][] {
    return layers.filter((l) => visible(l.id, l.defaultVisible)).flatMap((l) => l.features.flatMap((f) => f.positions));
  }
  const fit = () => {
    const extent = extentOf(layers.flatMap((l) => l.features.flatMap((f) => f.positions)), area);
    if (extent) map.current?.fitBounds(extent, { maxZoom: 16, padding: [24, 24] });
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
              <Select size="xs" label="Palette" value={symbology.palette} onChange={(v) => v && setSymbology({ palette: v as PaletteName })} data={Object.keys(PALETTES)} comboboxProps={{ withinPortal: false }} />
              <SegmentedControl size="xs" aria-label="Colour by" value={symbology.colourBy} onChange={(v) => setSymbology({ colourBy: v as Symbology['colourBy'] })} data={[{ value: 'id', label: 'By feature id' }, { value: 'single', label: 'One colour' }]} />
              {symbology.colourBy === 'single' && <ColorInput size="xs" label="Colour" value={symbology.colour} onChange={(v) => /^#[0-9a-f]{6}$/i.test(v) && setSymbology({ colour: v.toLowerCase() })} popoverProps={{ withinPortal: false }} />}
              <Group grow gap="xs">
                <NumberInput size="xs" label="Point radius" min={2} max={20} value={symbology.pointRadius} onChange={(v) => typeof v === 'number' && setSymbology({ pointRadius: v })} />
                <NumberInput size="xs" label="Line weight" min={1} max={8} value={symbology.lineWeight} onChange={(v) => typeof v === 'number' && setSymbology({ lineWeight: v })} />
              </Group>
              <Select size="xs" label="Line dash" value={symbology.dash} onChange={(v) => v && setSymbology({ dash: v as Symbology['dash'] })} data={['Solid', 'Dashed', 'Dotted']} comboboxProps={{ withinPortal: false }} />
              <Switch size="xs" label="Routing links" checked={symbology.routingLinks} onChange={(e) => setSymbology({ routingLinks: e.currentTarget.checked })} />
              <Button size="compact-xs" variant="subtle" onClick={() => setSymbology(DEFAULT_SYMBOLOGY)}>Default symbology</Button>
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
      {!tilesAllowed && fetchesTiles(prefs) && (
        <Alert color="blue" variant="light" p="xs" data-testid="map-tiles-ask">
          <Group gap="xs" justify="space-between" wrap="nowrap">
            <Text size="xs">The basemap's tiles come from {tileHost(prefs)} on the internet; nothing is fetched until you allow it. The features are drawn on the canvas basemap meanwhile.</Text>
            <Button size="compact-xs" variant="light" onClick={allowTiles}>Load map tiles</Button>
          </Group>
        </Alert>
      )}
      {tiles === 'offline' && (
        <Alert color="yellow" variant="light" p="xs" data-testid="map-tiles-offline">
          <Group gap="xs" justify="space-between" wrap="nowrap">
            <Text size="xs">The map tiles cannot be loaded: this computer seems to be offline, or the tile service cannot be reached. The features are still drawn.</Text>
            <Button size="compact-xs" variant="light" onClick={() => setPrefs({ basemap: 'canvas' })}>Use the canvas basemap</Button>
          </Group>
        </Alert>
      )}
      <div style={{ position: 'relative', flex: 1, minHeight: 420 }}>
        <div ref={host} className="watershed-map-canvas" style={{ position: 'absolute', inset: 0, borderRadius: 8, overflow: 'hidden' }} />
        {selected && (
          <FeaturePopup
            key={selected.feature.id}
            feature={selected.feature}
            layerLabel={selected.layer}
            colour={featureColour(selected.feature.colourKey, symbology)}
            compact={prefs.popupDetail === 'compact'}
            hydrographs={hydrographs.data}
            catalogue={catalogue}
            files={filesByName}
            loading={hydrographs.isPending || analysisSeries.isPending}
            periods={periods.data ?? []}
            period={chosenPeriod}
            onPeriod={setPeriod}
            onClose={() => setSelected(null)}
          />
        )}
      </div>
    </Stack>
  );
}
