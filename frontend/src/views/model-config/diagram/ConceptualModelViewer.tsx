// The conceptual model diagram on a node canvas: storages and context in four columns,
// processes as arrows; dragged positions are kept per project.
import '@xyflow/react/dist/style.css';

import { Badge, Button, ColorInput, Group, Paper, Popover, SegmentedControl, Select, SimpleGrid, Stack, Switch, Text } from '@mantine/core';
import { Background, ControlButton, Controls, type Edge, MarkerType, MiniMap, type Node, ReactFlow, type ReactFlowInstance, ReactFlowProvider, useNodesState } from '@xyflow/react';
import { IconMaximize, IconPalette } from '@tabler/icons-react';
import { type CSSProperties, useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { errorMessage } from '../../../api/client';
import { plainColor } from '../../../components/charts/chartStyle';
import { useNotify } from '../../../app/contexts/notify';

import { isRecord, readJson, writeJson } from '../../../lib/storage';
import { normalizeColor } from '../../../lib/theme/color';
import { useTheme } from '../../../theme/ThemeProvider';
import type { ModelReads } from '../../../api/models';
import type { ModelFile } from '../workflow/slots';
import { adjustedSettings, buildDiagram, type DiagramGraph, type DiagramLayout, type DiagramNode, exportName, FULL_PAGE, layoutDiagram, type NodeKind, type Spacing, zoomLimits } from './diagramGraph';
import { type DiagramPaint, diagramSvg, svgToPng } from './diagramExport';
import { acceptNodeStyle, COLOUR_PRESETS, DEFAULT_NODE_STYLE, FONT_SIZES, NODE_KINDS, type NodePaint, nodePaint, type NodeStyle, SHAPE_STYLES, type ShapeStyle } from './diagramStyle';

export const APPEARANCE_KEY = 'raven-conceptual-diagram-appearance';
export const positionsKey = (key: string) => `raven-conceptual-diagram-positions-v2:${key}`;

const KIND_LABELS: Record<NodeKind, string> = { input: 'Forcing data', storage: 'State variable', process: 'Process', watershed: 'Watershed', class: 'Parameter class', output: 'Output' };

interface Appearance extends NodeStyle {
  layoutDirection: 'LR' | 'TB';
  spacing: Spacing;
  draggable: boolean;
  edgeLabels: boolean;
  minimap: boolean;
  legend: boolean;
  contextLines: boolean;
}
const DEFAULT_APPEARANCE: Appearance = { ...DEFAULT_NODE_STYLE, layoutDirection: 'LR', spacing: 'balanced', draggable: false, edgeLabels: false, minimap: false, legend: true, contextLines: false };
const SWITCHES = ['draggable', 'edgeLabels', 'minimap', 'legend', 'contextLines'] as const;

function acceptAppearance(value: unknown): Appearance | undefined {
  if (!isRecord(value)) return undefined;
  const out: Appearance = { ...DEFAULT_APPEARANCE, ...acceptNodeStyle(value) };
  for (const key of SWITCHES) if (typeof value[key] === 'boolean') out[key] = value[key] as boolean;
  if (value.layoutDirection === 'LR' || value.layoutDirection === 'TB') out.layoutDirection = value.layoutDirection;
  if (value.spacing === 'compact' || value.spacing === 'balanced' || value.spacing === 'relaxed') out.spacing = value.spacing;
  return out;
}

/** Labels stay at least about 10 px high: the fit never zooms out further than this. */
const READABLE_ZOOM = 0.72;

/** The page's colours for the exported picture, read when it is made. */
function exportPaint(paint: NodePaint): DiagramPaint {
  const css = (name: string, fallback: string) => plainColor(getComputedStyle(document.documentElement).getPropertyValue(name).trim(), fallback);
  const text = paint.text ?? css('--foreground', '#111111');
  return { background: css('--card', '#ffffff'), text, muted: paint.text ?? css('--muted-foreground', '#666666'), edge: css('--muted-foreground', '#888888'), kinds: paint.kinds, radius: paint.radius, font: paint.font };
}

function saveBlob(name: string, blob: Blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

type Positions = Record<string, { x: number; y: number }>;
function acceptPositions(value: unknown): Positions | undefined {
  if (!isRecord(value)) return undefined;
  const out: Positions = {};
  for (const [k, v] of Object.entries(value)) if (isRecord(v) && typeof v.x === 'number' && typeof v.y === 'number' && Number.isFinite(v.x) && Number.isFinite(v.y)) out[k] = { x: v.x, y: v.y };
  return out;
}

function NodeLabel({ node, font }: { node: DiagramNode; font: NodePaint['font'] }) {
  return (
    <div style={{ textAlign: 'left', overflow: 'hidden' }}>
      <div style={{ fontWeight: 600, fontSize: font.label, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }} title={node.label}>{node.label}</div>
      {node.detail && <div style={{ fontSize: font.detail, opacity: 0.8, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{node.detail}</div>}
    </div>
  );
}

const download = (name: string, text: string, type: string) => saveBlob(name, new Blob([text], { type }));

/**
 * Fits the drawing into the canvas, but never below the readable zoom: a drawing too big for
 * that starts at its top-left corner and is panned.
 */
function readableFit(flow: ReactFlowInstance, box: HTMLElement | null, layout: DiagramLayout) {
  if (!box) return;
  const { width, height } = box.getBoundingClientRect();
  if (width === 0 || height === 0) return;
  const zoom = Math.min(1, Math.max(READABLE_ZOOM, Math.min(width / layout.width, height / layout.height)));
  const x = layout.width * zoom <= width ? (width - layout.width * zoom) / 2 : 0;
  const y = layout.height * zoom <= height ? (height - layout.height * zoom) / 2 : 0;
  void flow.setViewport({ x, y, zoom });
}

/** A node box in its kind's colour and shape; the text takes the chosen font colour, else the theme's. */
function nodeBoxStyle(paint: NodePaint, kind: NodeKind, box: { width: number; height: number }): CSSProperties {
  const colour = paint.kinds[kind];
  const radius = paint.radius(kind, box.height);
  return {
    width: box.width,
    minHeight: box.height,
    borderRadius: radius,
    border: `2px solid ${colour}`,
    background: `color-mix(in oklab, ${colour} 18%, var(--card))`,
    color: paint.text ?? 'var(--foreground)',
    paddingInline: Math.max(10, Math.round(radius * 0.6)),
  };
}

/**
 * A legend badge in its kind's colour, filled like the boxes. The text is the colour drawn
 * toward the theme's text colour, so that a mid-tone kind colour stays readable on a dark card.
 */
function legendBadgeStyle(colour: string): CSSProperties {
  return {
    borderColor: colour,
    background: `color-mix(in oklab, ${colour} 18%, var(--card))`,
    color: `color-mix(in oklab, ${colour} 45%, var(--foreground))`,
  };
}

/**
 * A colour typed or picked: a valid colour is taken as "#rrggbb", an emptied field clears it,
 * and a half-typed one waits (the field keeps the text meanwhile).
 */
function ColourField({ label, hideLabel, placeholder, value, onChange }: { label: string; hideLabel?: boolean; placeholder: string; value: string | null; onChange(colour: string | null): void }) {
  const [text, setText] = useState(value ?? '');
  useEffect(() => setText(value ?? ''), [value]);
  return (
    <ColorInput
      size="xs"
      style={hideLabel ? { flex: 1 } : undefined}
      label={hideLabel ? undefined : label}
      aria-label={label}
      placeholder={placeholder}
      value={text}
      popoverProps={{ withinPortal: false }}
      onChange={(v) => {
        setText(v);
        if (v.trim() === '') onChange(null);
        else if (normalizeColor(v)) onChange(normalizeColor(v)!);
      }}
      onBlur={() => setText(value ?? '')}
    />
  );
}

const PRESET_OPTIONS = Object.entries(COLOUR_PRESETS).map(([value, p]) => ({ value, label: p.label }));
const SHAPE_OPTIONS = SHAPE_STYLES.map((s) => ({ value: s.value, label: s.label }));

/** Shape, colours and text of the boxes, with a colour and shape per node kind over the preset. */
function StyleMenu({ style, onChange }: { style: NodeStyle; onChange(patch: Partial<NodeStyle>): void }) {
  const colours = nodePaint(style).kinds;
  const setOverride = (kind: NodeKind, patch: { shape?: ShapeStyle | null; colour?: string | null }) => {
    const next = { ...style.overrides[kind] };
    if (patch.shape !== undefined) next.shape = patch.shape ?? undefined;
    if (patch.colour !== undefined) next.colour = patch.colour ?? undefined;
    const overrides = { ...style.overrides };
    if (next.shape || next.colour) overrides[kind] = next;
    else delete overrides[kind];
    onChange({ overrides });
  };
  return (
    <Popover position="bottom-start" width={420} shadow="md" withinPortal>
      <Popover.Target>
        <Button size="xs" variant="default" leftSection={<IconPalette size={14} />}>Style</Button>
      </Popover.Target>
      <Popover.Dropdown data-testid="diagram-style">
        <Stack gap="xs">
          <SimpleGrid cols={2} spacing="xs">
            <Select size="xs" label="Shape" data={SHAPE_OPTIONS} value={style.shapeStyle} allowDeselect={false} comboboxProps={{ withinPortal: false }} onChange={(v) => v && onChange({ shapeStyle: v as ShapeStyle })} />
            <Select size="xs" label="Colours" data={PRESET_OPTIONS} value={style.colorPreset} allowDeselect={false} comboboxProps={{ withinPortal: false }} onChange={(v) => v && onChange({ colorPreset: v })} />
            <Select size="xs" label="Font size" data={FONT_SIZES.map((f) => ({ value: f.value, label: f.label }))} value={style.fontSize} allowDeselect={false} comboboxProps={{ withinPortal: false }} onChange={(v) => v && onChange({ fontSize: v as NodeStyle['fontSize'] })} />
            <ColourField label="Font colour" placeholder="Theme text" value={style.fontColor} onChange={(fontColor) => onChange({ fontColor })} />
          </SimpleGrid>
          <Text size="xs" fw={600}>Per kind</Text>
          {NODE_KINDS.map((kind) => (
            <Group key={kind} gap="xs" wrap="nowrap">
              <Text size="xs" w={100}>{KIND_LABELS[kind]}</Text>
              <ColourField label={`${KIND_LABELS[kind]} colour`} hideLabel placeholder={colours[kind]} value={style.overrides[kind]?.colour ?? null} onChange={(colour) => setOverride(kind, { colour })} />
              <Select size="xs" w={130} aria-label={`${KIND_LABELS[kind]} shape`} placeholder="As above" data={SHAPE_OPTIONS} value={style.overrides[kind]?.shape ?? null} clearable comboboxProps={{ withinPortal: false }} onChange={(v) => setOverride(kind, { shape: (v as ShapeStyle | null) ?? null })} />
            </Group>
          ))}
          <Button size="xs" variant="subtle" onClick={() => onChange({ ...DEFAULT_NODE_STYLE, overrides: {} })}>Reset style</Button>
        </Stack>
      </Popover.Dropdown>
    </Popover>
  );
}

function Details({ graph, node }: { graph: DiagramGraph; node: DiagramNode }) {
  const incoming = graph.processes.filter((p) => `storage:${p.to.toUpperCase()}` === node.id);
  const outgoing = graph.processes.filter((p) => `storage:${p.from.toUpperCase()}` === node.id);
  return (
    <Paper withBorder p="sm" data-testid="diagram-details">
      <Text fw={600}>{node.label}</Text>
      {node.id === 'storage:MULTIPLE' ? (
        <Text size="sm">Processes written with MULTIPLE in the .rvi move water among several stores at once; the algorithm decides which. See the Raven manual for each algorithm.</Text>
      ) : node.kind === 'storage' ? (
        <Text size="sm" c="dimmed">State variable in the hydrologic process chain.</Text>
      ) : (
        node.detail && <Text size="sm">{node.detail}</Text>
      )}
      {incoming.length > 0 && <><Text size="xs" fw={600} mt="xs">Incoming processes</Text>{incoming.map((p) => <Text key={p.id} size="xs">{p.type} · {p.algorithm} ({p.from})</Text>)}</>}
      {outgoing.length > 0 && <><Text size="xs" fw={600} mt="xs">Outgoing processes</Text>{outgoing.map((p) => <Text key={p.id} size="xs">{p.type} · {p.algorithm} → {p.to}</Text>)}</>}
    </Paper>
  );
}

export function ConceptualModelViewer({ files, reads, projectId, projectName, onOpenRvi, onRefresh }: { files: readonly ModelFile[]; reads: ModelReads | undefined; projectId: string; projectName?: string | null; onOpenRvi?(): void; onRefresh?(): void }) {
  const graph = useMemo(() => buildDiagram(files, reads), [files, reads]);
  const { theme } = useTheme();
  const [appearance, setAppearanceState] = useState(() => readJson(APPEARANCE_KEY, acceptAppearance, DEFAULT_APPEARANCE));
  const [saved, setSaved] = useState<Positions>(() => readJson(positionsKey(projectId), acceptPositions, {}));
  const [selected, setSelected] = useState<string | null>(null);
  const setAppearance = (patch: Partial<Appearance>) =>
    setAppearanceState((old) => {
      const next = { ...old, ...patch };
      writeJson(APPEARANCE_KEY, next);
      return next;
    });

  const settings = useMemo(() => adjustedSettings(FULL_PAGE, appearance.layoutDirection, appearance.spacing), [appearance.layoutDirection, appearance.spacing]);
  const computed = useMemo(() => layoutDiagram(graph, settings), [graph, settings]);
  const vertical = settings.direction === 'TB';
  const paint = useMemo(() => nodePaint(appearance), [appearance]);
  const [nodes, setNodes, onNodesChange] = useNodesState<Node>([]);
  useEffect(() => {
    setNodes(
      graph.nodes.map((n) => {
        const box = computed.boxes[n.id] ?? { x: 0, y: 0, width: settings.nodeWidth, height: settings.nodeHeight };
        return {
          id: n.id,
          position: saved[n.id] ?? { x: box.x, y: box.y },
          data: { label: <NodeLabel node={n} font={paint.font} /> },
          draggable: appearance.draggable,
          style: nodeBoxStyle(paint, n.kind, box),
          sourcePosition: (vertical ? 'bottom' : 'right') as never,
          targetPosition: (vertical ? 'top' : 'left') as never,
        };
      }),
    );
    // Saved positions are read when the graph is built; a drag updates both.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [graph, computed, appearance.draggable, vertical, paint]);

  const notify = useNotify();
  const canvas = useRef<HTMLDivElement>(null);
  const flow = useRef<ReactFlowInstance | null>(null);
  const fit = useCallback(() => flow.current && readableFit(flow.current, canvas.current, computed), [computed]);
  // A new layout is fitted once its nodes are in place.
  useEffect(() => {
    const timer = setTimeout(fit, 0);
    return () => clearTimeout(timer);
  }, [fit, nodes.length]);

  const edges = useMemo<Edge[]>(
    () =>
      graph.edges
        .filter((e) => e.kind !== 'context' || appearance.contextLines)
        .map((e) => ({
          id: e.id,
          source: e.source,
          target: e.target,
          label: appearance.edgeLabels && (e.kind !== 'context' || appearance.contextLines) ? e.label : undefined,
          markerEnd: { type: MarkerType.ArrowClosed },
          type: 'smoothstep',
          animated: false,
          style: e.kind === 'context' ? { strokeDasharray: '4 4', opacity: 0.5 } : undefined,
        })),
    [graph, appearance.edgeLabels, appearance.contextLines],
  );

  const onNodeDragStop = (_: unknown, node: Node) =>
    setSaved((old) => {
      const next = { ...old, [node.id]: { x: node.position.x, y: node.position.y } };
      writeJson(positionsKey(projectId), next);
      return next;
    });

  const selectedNode = graph.nodes.find((n) => n.id === selected);
  const name = exportName(projectName);
  const picture = () => diagramSvg(graph, computed, exportPaint(paint), { direction: settings.direction, edgeLabels: appearance.edgeLabels, contextLines: appearance.contextLines, title: `${projectName ?? 'Raven model'}: conceptual model` });
  const exportPng = async () => {
    try {
      saveBlob(`${name}-conceptual-model.png`, await svgToPng(picture(), computed.width, computed.height));
    } catch (error) {
      notify.error('Could not export the diagram', errorMessage(error));
    }
  };
  const limits = zoomLimits(settings.direction);
  return (
    <Stack gap="sm" h="100%" data-testid="conceptual-diagram">
      <Text size="sm" c="dimmed">Generated from the current Raven input files. The diagram updates after model files are saved.</Text>
      <Group gap="xs">
        {onOpenRvi && <Button size="xs" variant="light" onClick={onOpenRvi}>Open RVI editor</Button>}
        {onRefresh && <Button size="xs" variant="default" onClick={onRefresh}>Refresh saved model files</Button>}
        <Button size="xs" variant="default" onClick={() => download(`${name}-conceptual-model.json`, JSON.stringify({ nodes: graph.nodes, edges: graph.edges }, null, 2), 'application/json')}>Export JSON</Button>
        <Button size="xs" variant="default" onClick={() => download(`${name}-conceptual-model.svg`, picture(), 'image/svg+xml')}>Export SVG</Button>
        <Button size="xs" variant="default" onClick={() => void exportPng()}>Export PNG</Button>
        <SegmentedControl size="xs" aria-label="Layout direction" data={[{ value: 'LR', label: 'Left to right' }, { value: 'TB', label: 'Top to bottom' }]} value={appearance.layoutDirection} onChange={(v) => setAppearance({ layoutDirection: v as 'LR' | 'TB' })} />
        <SegmentedControl size="xs" aria-label="Spacing" data={[{ value: 'compact', label: 'Compact' }, { value: 'balanced', label: 'Balanced' }, { value: 'relaxed', label: 'Relaxed' }]} value={appearance.spacing} onChange={(v) => setAppearance({ spacing: v as Spacing })} />
        <StyleMenu style={appearance} onChange={setAppearance} />
        <Switch size="xs" label="Draggable nodes" checked={appearance.draggable} onChange={(e) => setAppearance({ draggable: e.currentTarget.checked })} />
        <Switch size="xs" label="Edge labels" checked={appearance.edgeLabels} onChange={(e) => setAppearance({ edgeLabels: e.currentTarget.checked })} />
        <Switch size="xs" label="Context lines" checked={appearance.contextLines} onChange={(e) => setAppearance({ contextLines: e.currentTarget.checked })} />
        <Switch size="xs" label="Minimap" checked={appearance.minimap} onChange={(e) => setAppearance({ minimap: e.currentTarget.checked })} />
        <Switch size="xs" label="Legend" checked={appearance.legend} onChange={(e) => setAppearance({ legend: e.currentTarget.checked })} />
      </Group>
      {graph.notices.length > 0 && <Stack gap={2}>{graph.notices.map((n) => <Text key={n} size="xs" c="yellow.8">{n}</Text>)}</Stack>}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }} data-testid="diagram-counts">
        {Object.entries(graph.summary).filter(([k]) => k !== 'Profiles').map(([k, v]) => <Paper key={k} withBorder p={4} px={8}><Text size="xs" c="dimmed" style={{ whiteSpace: 'nowrap' }}>{k}</Text><Text fw={600}>{v}</Text></Paper>)}
      </div>
      {appearance.legend && <Group gap={6}>{(Object.keys(KIND_LABELS) as NodeKind[]).filter((k) => k !== 'process').map((k) => <Badge key={k} variant="outline" style={legendBadgeStyle(paint.kinds[k])}>{KIND_LABELS[k]}</Badge>)}</Group>}
      <div ref={canvas} style={{ flex: 1, minHeight: 420, border: '1px solid var(--border)', borderRadius: 8 }} data-testid="diagram-canvas">
        <ReactFlowProvider>
          <ReactFlow className={theme} style={{ '--xy-background-color': 'var(--card)' } as CSSProperties} nodes={nodes} edges={edges} onNodesChange={onNodesChange} onNodeDragStop={onNodeDragStop} nodesDraggable={appearance.draggable} nodesConnectable={false} minZoom={limits.min} maxZoom={limits.max} onInit={(instance) => { flow.current = instance; fit(); }} onNodeClick={(_, n) => setSelected(n.id)} proOptions={{ hideAttribution: true }}>
            <Background />
            <Controls showInteractive={false} showFitView={false}>
              <ControlButton onClick={fit} title="Fit to view" aria-label="Fit to view"><IconMaximize size={12} /></ControlButton>
            </Controls>
            {appearance.minimap && <MiniMap />}
          </ReactFlow>
        </ReactFlowProvider>
      </div>
      {selectedNode && <Details graph={graph} node={selectedNode} />}
    </Stack>
  );
}
