// The conceptual model diagram on a node canvas: storages and context in four columns,
// processes as arrows; dragged positions are kept per project.
import '@xyflow/react/dist/style.css';

import { Badge, Button, Group, Paper, SimpleGrid, Stack, Switch, Text } from '@mantine/core';
import { Background, Controls, type Edge, MarkerType, MiniMap, type Node, ReactFlow, ReactFlowProvider, useNodesState } from '@xyflow/react';
import { useEffect, useMemo, useState } from 'react';

import { isRecord, readJson, writeJson } from '../../../lib/storage';
import { useTheme } from '../../../theme/ThemeProvider';
import type { ModelFile } from '../workflow/slots';
import { buildDiagram, type DiagramGraph, type DiagramNode, exportName, layoutDiagram, type NodeKind } from './diagramGraph';

export const APPEARANCE_KEY = 'raven-conceptual-diagram-appearance';
export const positionsKey = (key: string) => `raven-conceptual-diagram-positions-v2:${key}`;

const KIND_COLOURS: Record<NodeKind, string> = { input: '#6b8aad', storage: '#8b93a7', process: '#7a8496', watershed: '#6d9478', class: '#a6936f', output: '#64748b' };
const KIND_LABELS: Record<NodeKind, string> = { input: 'Forcing data', storage: 'State variable', process: 'Process', watershed: 'Watershed', class: 'Parameter class', output: 'Output' };

interface Appearance {
  draggable: boolean;
  edgeLabels: boolean;
  minimap: boolean;
  legend: boolean;
  contextLines: boolean;
}
const DEFAULT_APPEARANCE: Appearance = { draggable: false, edgeLabels: false, minimap: false, legend: true, contextLines: false };

function acceptAppearance(value: unknown): Appearance | undefined {
  if (!isRecord(value)) return undefined;
  const out = { ...DEFAULT_APPEARANCE };
  for (const key of Object.keys(DEFAULT_APPEARANCE) as (keyof Appearance)[]) if (typeof value[key] === 'boolean') out[key] = value[key] as boolean;
  return out;
}

type Positions = Record<string, { x: number; y: number }>;
function acceptPositions(value: unknown): Positions | undefined {
  if (!isRecord(value)) return undefined;
  const out: Positions = {};
  for (const [k, v] of Object.entries(value)) if (isRecord(v) && typeof v.x === 'number' && typeof v.y === 'number' && Number.isFinite(v.x) && Number.isFinite(v.y)) out[k] = { x: v.x, y: v.y };
  return out;
}

function NodeLabel({ node }: { node: DiagramNode }) {
  return (
    <div style={{ textAlign: 'left' }}>
      <div style={{ fontWeight: 600, fontSize: 13 }}>{node.label}</div>
      {node.detail && <div style={{ fontSize: 11, opacity: 0.8 }}>{node.detail}</div>}
    </div>
  );
}

function download(name: string, text: string, type: string) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  URL.revokeObjectURL(url);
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

export function ConceptualModelViewer({ files, projectId, projectName, primaryRvi, onOpenRvi, onRefresh }: { files: readonly ModelFile[]; projectId: string; projectName?: string | null; primaryRvi?: string | null; onOpenRvi?(): void; onRefresh?(): void }) {
  const graph = useMemo(() => buildDiagram(files, projectName, primaryRvi), [files, projectName, primaryRvi]);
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

  const computed = useMemo(() => layoutDiagram(graph), [graph]);
  const [nodes, setNodes, onNodesChange] = useNodesState<Node>([]);
  useEffect(() => {
    setNodes(
      graph.nodes.map((n) => ({
        id: n.id,
        position: saved[n.id] ?? computed[n.id] ?? { x: 0, y: 0 },
        data: { label: <NodeLabel node={n} /> },
        draggable: appearance.draggable,
        style: { width: 208, minHeight: 60, borderRadius: 10, border: `2px solid ${KIND_COLOURS[n.kind]}`, background: `color-mix(in oklab, ${KIND_COLOURS[n.kind]} 18%, var(--card))`, color: 'var(--foreground)' },
        sourcePosition: 'right' as never,
        targetPosition: 'left' as never,
      })),
    );
    // Saved positions are read when the graph is built; a drag updates both.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [graph, computed, appearance.draggable]);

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
  return (
    <Stack gap="sm" h="100%" data-testid="conceptual-diagram">
      <Text size="sm" c="dimmed">Generated from the current Raven input files. The diagram updates after model files are saved.</Text>
      <Group gap="xs">
        {onOpenRvi && <Button size="xs" variant="light" onClick={onOpenRvi}>Open RVI editor</Button>}
        {onRefresh && <Button size="xs" variant="default" onClick={onRefresh}>Refresh saved model files</Button>}
        <Button size="xs" variant="default" onClick={() => download(`${name}-conceptual-model.json`, JSON.stringify({ nodes: graph.nodes, edges: graph.edges }, null, 2), 'application/json')}>Export JSON</Button>
        <Switch size="xs" label="Draggable nodes" checked={appearance.draggable} onChange={(e) => setAppearance({ draggable: e.currentTarget.checked })} />
        <Switch size="xs" label="Edge labels" checked={appearance.edgeLabels} onChange={(e) => setAppearance({ edgeLabels: e.currentTarget.checked })} />
        <Switch size="xs" label="Context lines" checked={appearance.contextLines} onChange={(e) => setAppearance({ contextLines: e.currentTarget.checked })} />
        <Switch size="xs" label="Minimap" checked={appearance.minimap} onChange={(e) => setAppearance({ minimap: e.currentTarget.checked })} />
        <Switch size="xs" label="Legend" checked={appearance.legend} onChange={(e) => setAppearance({ legend: e.currentTarget.checked })} />
      </Group>
      {graph.notices.length > 0 && <Stack gap={2}>{graph.notices.map((n) => <Text key={n} size="xs" c="yellow.8">{n}</Text>)}</Stack>}
      <SimpleGrid cols={{ base: 3, md: 9 }} spacing={4}>
        {Object.entries(graph.summary).filter(([k]) => k !== 'Profiles').map(([k, v]) => <Paper key={k} withBorder p={4}><Text size="xs" c="dimmed">{k}</Text><Text fw={600}>{v}</Text></Paper>)}
      </SimpleGrid>
      {appearance.legend && <Group gap={6}>{(Object.keys(KIND_LABELS) as NodeKind[]).filter((k) => k !== 'process').map((k) => <Badge key={k} variant="outline" style={{ borderColor: KIND_COLOURS[k], color: KIND_COLOURS[k] }}>{KIND_LABELS[k]}</Badge>)}</Group>}
      <div style={{ flex: 1, minHeight: 520, border: '1px solid var(--border)', borderRadius: 8 }}>
        <ReactFlowProvider>
          <ReactFlow className={theme} nodes={nodes} edges={edges} onNodesChange={onNodesChange} onNodeDragStop={onNodeDragStop} nodesDraggable={appearance.draggable} nodesConnectable={false} minZoom={0.2} maxZoom={1.6} fitView onNodeClick={(_, n) => setSelected(n.id)} proOptions={{ hideAttribution: true }}>
            <Background />
            <Controls showInteractive={false} />
            {appearance.minimap && <MiniMap />}
          </ReactFlow>
        </ReactFlowProvider>
      </div>
      {selectedNode && <Details graph={graph} node={selectedNode} />}
    </Stack>
  );
}
