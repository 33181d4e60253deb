// The conceptual model diagram's graph: storages joined by process arrows, with the
// model's context (forcings, watershed, classes, output) in four columns, and its layout.
import { splitLines, words as wordsIn } from '../../../lib/text';
import { parseRvh } from '../visual/rvhModel';
import { parseRvp } from '../visual/rvpModel';
import { parseRvt } from '../visual/rvtModel';
import type { ModelReads } from '../../../api/models';
import { type ModelFile, slotFile } from '../workflow/slots';

export const COLUMNS = ['Inputs', 'Land surface', 'Soil & groundwater', 'Routing & output'] as const;
export type Column = (typeof COLUMNS)[number];
export type NodeKind = 'input' | 'storage' | 'process' | 'watershed' | 'class' | 'output';

export interface DiagramNode {
  id: string;
  label: string;
  kind: NodeKind;
  column: Column;
  detail?: string;
  context?: 'above' | 'below';
  order?: number;
}

export interface DiagramEdge {
  id: string;
  source: string;
  target: string;
  label?: string;
  kind: 'process' | 'context' | 'output';
  processId?: string;
}

export interface DiagramProcess {
  id: string;
  type: string;
  algorithm: string;
  from: string;
  to: string;
  conditions: string[];
}

export interface DiagramGraph {
  nodes: DiagramNode[];
  edges: DiagramEdge[];
  processes: DiagramProcess[];
  notices: string[];
  summary: Record<string, number>;
}

export function diagramProcesses(text: string): DiagramProcess[] {
  const out: DiagramProcess[] = [];
  let inBlock = false;
  for (const raw of splitLines(text)) {
    const line = raw.replace(/#.*$/, '').trim();
    if (/^:HydrologicProcesses/i.test(line)) {
      inBlock = true;
      continue;
    }
    if (/^:EndHydrologicProcesses/i.test(line)) {
      inBlock = false;
      continue;
    }
    if (!inBlock || line === '') continue;
    const words = wordsIn(line, { commas: true }).map((w) => w.replace(/^:/, ''));
    if (words[0]!.startsWith('-->')) {
      out[out.length - 1]?.conditions.push(line.replace(/^:?-->/, '').trim());
      continue;
    }
    if (/^(ProcessGroup|EndProcessGroup)$/i.test(words[0]!) || words.length < 4) continue;
    out.push({ id: `process:${out.length + 1}`, type: words[0]!, algorithm: words[1]!, from: words[2]!, to: words[3]!, conditions: [] });
  }
  return out;
}

export function columnOf(storage: string): Column {
  const s = storage.toUpperCase();
  if (/ATMOS|PRECIP|TEMP|FORC/.test(s)) return 'Inputs';
  if (/SURFACE_WATER|CHANNEL|STREAM|REACH|RUNOFF|OUTLET|RESERVOIR/.test(s)) return 'Routing & output';
  if (/CANOPY|SNOW|PONDED|SURFACE|GLACIER|WETLAND|LAKE/.test(s)) return 'Land surface';
  if (/SOIL|GROUNDWATER|AQUIFER|DEPRESSION/.test(s)) return 'Soil & groundwater';
  return 'Routing & output';
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function buildDiagram(files: readonly ModelFile[], reads: ModelReads | undefined, mode: 'clean' | 'detailed' = 'clean'): DiagramGraph {
  const notices: string[] = [];
  const slot = (ext: string, name: string, missing: string, empty: string) => {
    const file = slotFile(files, ext, reads);
    if (!file) notices.push(`${name} file is missing; ${missing}`);
    else if ((file.content ?? '').trim() === '') notices.push(`${name} file is empty; ${empty}`);
    return file?.content ?? '';
  };
  const rvi = slot('.rvi', 'RVI', 'add model.rvi to define hydrologic processes.', 'add hydrologic processes to build the model flow.');
  const rvp = slot('.rvp', 'RVP', 'add model.rvp to describe parameters and classes.', 'add parameters and class definitions.');
  const rvh = slot('.rvh', 'RVH', 'add model.rvh to describe watershed structure.', 'add subbasins and HRUs.');
  const rvtFile = slotFile(files, '.rvt', reads);
  const rvt = slot('.rvt', 'RVT', 'add model.rvt to describe forcing and observations.', 'add forcing gauges and observations.');

  const processes = diagramProcesses(rvi);
  if (rvi.trim() !== '' && processes.length === 0) notices.push('No hydrologic processes found in the RVI file.');
  const nodes = new Map<string, DiagramNode>();
  const edges = new Map<string, DiagramEdge>();
  const addEdge = (e: Omit<DiagramEdge, 'id'>) => {
    const id = `${e.source}->${e.target}:${e.label ?? ''}`;
    if (!edges.has(id)) edges.set(id, { id, ...e });
  };
  const storageNode = (name: string): string => {
    const upper = name.trim().toUpperCase();
    if (upper === 'MULTIPLE') {
      nodes.set('storage:MULTIPLE', { id: 'storage:MULTIPLE', label: 'Several stores', kind: 'storage', column: 'Soil & groundwater', detail: 'MULTIPLE in the .rvi' });
      return 'storage:MULTIPLE';
    }
    const id = `storage:${upper}`;
    const column = columnOf(upper);
    if (!nodes.has(id)) nodes.set(id, { id, label: name.trim(), kind: column === 'Inputs' ? 'input' : 'storage', column });
    return id;
  };
  for (const p of processes) {
    const from = storageNode(p.from);
    const to = storageNode(p.to);
    if (mode === 'detailed') nodes.set(p.id, { id: p.id, label: p.type, kind: 'process', detail: p.algorithm, column: nodes.get(from)?.column ?? nodes.get(to)?.column ?? 'Routing & output' });
    if (!(from === 'storage:MULTIPLE' && to === 'storage:MULTIPLE')) addEdge({ source: from, target: to, label: p.type, kind: 'process', processId: p.id });
  }

  const rvpParse = rvp.trim() !== '' ? parseRvp(rvp) : undefined;
  for (const w of rvpParse?.warnings ?? []) if (!/legacy|defaults|visual format|soil values|:SoilParameterList is missing|parse soil/i.test(w)) notices.push(w);
  const series = rvt.trim() !== '' && rvtFile ? parseRvt(rvt, rvtFile.filename) : undefined;
  const gauges = series?.config.gauges.length ?? 0;
  const observations = series?.config.observations.length ?? 0;
  for (const w of series?.warnings ?? []) if (!w.includes('Source tab')) notices.push(w);
  if (series && gauges === 0) notices.push('No forcing gauges found in the RVT file.');
  if (series && observations === 0) notices.push('No observation series found in the RVT file.');
  const watershed = parseRvh(rvh).config;
  const subbasins = watershed.subbasins.length;
  const hrus = watershed.hrus.length;
  if (rvh.trim() !== '' && subbasins === 0 && hrus === 0) notices.push('RVH file found, but no subbasins or HRUs were parsed.');
  const config = rvpParse && rvpParse.warnings.length === 0 ? rvpParse.config : undefined;
  const soilClasses = config?.soilClasses.rows.length ?? 0;
  const vegClasses = config?.vegClasses.rows.length ?? 0;
  const landuseClasses = config?.landuseClasses.rows.length ?? 0;
  const profiles = config?.profiles.length ?? 0;

  const context = (node: DiagramNode, when: boolean) => when && nodes.set(node.id, node);
  context({ id: 'input:forcing-gauges', label: 'Forcing gauges', kind: 'input', column: 'Inputs', context: 'above', order: 0, detail: plural(gauges, 'gauge') }, gauges > 0);
  context({ id: 'watershed:structure', label: 'Watershed structure', kind: 'watershed', column: 'Land surface', context: 'above', order: 0, detail: `${plural(subbasins, 'subbasin')}, ${plural(hrus, 'HRU')}` }, subbasins + hrus > 0);
  context({ id: 'class:surface-classes', label: 'Land surface classes', kind: 'class', column: 'Land surface', context: 'above', order: 1, detail: `${vegClasses} vegetation, ${landuseClasses} land-use` }, vegClasses + landuseClasses > 0);
  context({ id: 'class:soil-profiles', label: 'Soil profiles', kind: 'class', column: 'Soil & groundwater', context: 'above', order: 0, detail: plural(profiles, 'profile') }, profiles > 0);
  context({ id: 'output:observations', label: 'Observed flow', kind: 'output', column: 'Routing & output', context: 'below', order: 1, detail: `${observations} series` }, observations > 0);

  const flowNodes = [...nodes.values()].filter((n) => !n.context && n.kind !== 'process');
  const firstIn = (column: Column) => flowNodes.find((n) => n.column === column);
  const link = (from: string, column: Column, label: string) => {
    const target = firstIn(column);
    if (nodes.has(from) && target) addEdge({ source: from, target: target.id, label, kind: 'context' });
  };
  link('input:forcing-gauges', 'Inputs', 'Forcing');
  link('watershed:structure', 'Land surface', 'HRU context');
  link('class:surface-classes', 'Land surface', 'Classes');
  link('class:soil-profiles', 'Soil & groundwater', 'Soil context');
  const routing = [...nodes.values()].filter((n) => n.column === 'Routing & output');
  if (routing.length > 0) {
    nodes.set('output:hydrograph', { id: 'output:hydrograph', label: 'Hydrograph output', kind: 'output', column: 'Routing & output', context: 'below', order: 0, detail: 'Model discharge and diagnostics' });
    for (const n of routing) if ((n.kind === 'storage' || n.kind === 'input') && !n.context) addEdge({ source: n.id, target: 'output:hydrograph', label: 'Output', kind: 'output' });
    if (nodes.has('output:observations')) addEdge({ source: 'output:hydrograph', target: 'output:observations', label: 'Compare', kind: 'output' });
  }
  const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  const sortedNodes = [...nodes.values()].sort((a, b) => COLUMNS.indexOf(a.column) - COLUMNS.indexOf(b.column) || cmp(a.kind, b.kind) || cmp(a.label, b.label));
  const sortedEdges = [...edges.values()].sort((a, b) => cmp(a.source, b.source) || cmp(a.target, b.target) || cmp(a.label ?? '', b.label ?? ''));
  return {
    nodes: sortedNodes,
    edges: sortedEdges,
    processes,
    notices,
    summary: { Processes: processes.length, Storages: sortedNodes.filter((n) => n.kind === 'storage' || (n.kind === 'input' && !n.context)).length, HRUs: hrus, Subbasins: subbasins, Soils: soilClasses, Vegetation: vegClasses, 'Land use': landuseClasses, Profiles: profiles, Gauges: gauges, Observations: observations },
  };
}

export interface LayoutSettings {
  direction: 'LR' | 'TB';
  nodeWidth: number;
  nodeHeight: number;
  processWidth: number;
  processHeight: number;
  padding: number;
  nodeGap: number;
  columnGap: number;
}

export const FULL_PAGE: LayoutSettings = { direction: 'LR', nodeWidth: 208, nodeHeight: 76, processWidth: 120, processHeight: 62, padding: 32, nodeGap: 72, columnGap: 168 };

export type Spacing = 'compact' | 'balanced' | 'relaxed';
const SPACING: Record<Spacing, number> = { compact: 0.72, balanced: 1, relaxed: 1.4 };

/** The settings with the appearance's direction and spacing. */
export function adjustedSettings(base: LayoutSettings, direction: 'LR' | 'TB', spacing: Spacing): LayoutSettings {
  const k = SPACING[spacing];
  return { ...base, direction, nodeGap: Math.max(8, Math.round(base.nodeGap * k)), columnGap: Math.max(12, Math.round(base.columnGap * k)) };
}

/** The zoom range: closer for top-to-bottom flow, wider for left-to-right. */
export const zoomLimits = (direction: 'LR' | 'TB') => (direction === 'TB' ? { min: 0.35, max: 1.2 } : { min: 0.2, max: 1.6 });

const gapOfColumn = (gap: number, n: number) => (n <= 4 ? gap : n <= 6 ? Math.round(gap * Math.min(1.8, 1 + (n - 4) * 0.12)) : Math.round(gap * Math.min(2.4, 1 + (n - 4) * 0.16)));

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DiagramLayout {
  boxes: Record<string, Box>;
  width: number;
  height: number;
}

const isContext = (n: DiagramNode) => n.context !== undefined;
const isFlow = (n: DiagramNode) => !isContext(n) && (n.kind === 'storage' || n.kind === 'input');

function priority(n: DiagramNode): number {
  if (n.context === 'above') return 0;
  if (n.context === 'below') return 3;
  if (isFlow(n)) return 1;
  if (n.kind === 'process') return 2;
  if (n.kind === 'watershed' || n.kind === 'class') return 0;
  return 2;
}

/**
 * Node positions in the four columns: flow nodes in the order processes first name them,
 * context nodes above and below, a process's target drawn toward its source, and
 * overlapping boxes pushed apart. Without processes, the columns are simply stacked.
 */
export function layoutDiagram(graph: DiagramGraph, s: LayoutSettings = FULL_PAGE): DiagramLayout {
  const sizeOf = (n: DiagramNode) => (n.kind === 'process' ? { width: s.processWidth, height: s.processHeight } : { width: s.nodeWidth, height: s.nodeHeight });
  const boxes: Record<string, Box> = {};
  if (graph.processes.length === 0) {
    let tallest = 1;
    COLUMNS.forEach((column, c) => {
      const inColumn = graph.nodes.filter((n) => n.column === column);
      tallest = Math.max(tallest, inColumn.length);
      inColumn.forEach((n, row) => (boxes[n.id] = { x: c * (s.nodeWidth + s.columnGap) + s.padding, y: 36 + row * 104, ...sizeOf(n) }));
    });
    return { boxes, width: 4 * (s.nodeWidth + s.columnGap) + 2 * s.padding, height: tallest * 104 + 36 + 2 * s.padding };
  }

  // 1. Rows.
  const named = (n: DiagramNode) => {
    const i = graph.processes.findIndex((p) => n.id === processNodeId(p.from) || n.id === processNodeId(p.to) || n.id === p.id);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const rows = new Map<string, number>();
  const gaps = new Map<Column, number>();
  for (const column of COLUMNS) {
    const inColumn = graph.nodes.filter((n) => n.column === column);
    gaps.set(column, gapOfColumn(s.nodeGap, inColumn.length));
    const flow = inColumn.filter((n) => !isContext(n)).sort((a, b) => named(a) - named(b) || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
    flow.forEach((n, i) => rows.set(n.id, i));
    const byOrder = (a: DiagramNode, b: DiagramNode) => (a.order ?? 0) - (b.order ?? 0);
    const above = inColumn.filter((n) => n.context === 'above').sort(byOrder);
    above.forEach((n, i) => rows.set(n.id, i - above.length));
    inColumn.filter((n) => n.context === 'below').sort(byOrder).forEach((n, i) => rows.set(n.id, flow.length + i));
  }

  // 2. Positions.
  const slot = (n: DiagramNode): Box => {
    const size = sizeOf(n);
    const c = COLUMNS.indexOf(n.column);
    const row = rows.get(n.id) ?? 0;
    const gap = gaps.get(n.column) ?? s.nodeGap;
    if (s.direction === 'LR') return { x: s.padding + c * (s.nodeWidth + s.columnGap) + s.nodeWidth / 2 - size.width / 2, y: 36 + s.padding + row * (s.nodeHeight + gap), ...size };
    return { x: s.padding + row * (s.nodeWidth + gap), y: 36 + (s.padding + 36 + c * (s.nodeHeight + s.columnGap) + s.nodeHeight / 2) - size.height / 2, ...size };
  };
  for (const n of graph.nodes) boxes[n.id] = slot(n);

  // 3. A process's target moves toward its source in the next column.
  if (s.direction === 'LR') {
    const byId = new Map(graph.nodes.map((n) => [n.id, n] as const));
    for (const p of graph.processes) {
      const from = byId.get(processNodeId(p.from));
      const to = byId.get(processNodeId(p.to));
      if (!from || !to || COLUMNS.indexOf(to.column) !== COLUMNS.indexOf(from.column) + 1) continue;
      const a = boxes[from.id]!;
      const b = boxes[to.id]!;
      const diff = a.y + a.height / 2 - (b.y + b.height / 2);
      if (Math.abs(diff) >= 4) b.y += Math.sign(diff) * Math.min(Math.abs(diff), 0.35 * s.nodeHeight);
    }
  }

  // 4. and 5. Overlaps; then context nodes back in their slots and once more.
  const linked = new Set(graph.edges.filter((e) => e.kind === 'process' && e.processId).flatMap((e) => [`${e.processId}|${e.source}`, `${e.processId}|${e.target}`]));
  const exempt = (a: DiagramNode, b: DiagramNode) => (a.kind === 'process' && linked.has(`${a.id}|${b.id}`)) || (b.kind === 'process' && linked.has(`${b.id}|${a.id}`));
  const separate = () => {
    for (let round = 0; round < 50; round += 1) {
      let moved = false;
      for (let i = 0; i < graph.nodes.length; i += 1) {
        for (let j = i + 1; j < graph.nodes.length; j += 1) {
          const a = graph.nodes[i]!;
          const b = graph.nodes[j]!;
          if (exempt(a, b)) continue;
          const gap = Math.max(gaps.get(a.column) ?? s.nodeGap, gaps.get(b.column) ?? s.nodeGap);
          const A = boxes[a.id]!;
          const B = boxes[b.id]!;
          const apart = A.x + A.width + gap <= B.x || B.x + B.width + gap <= A.x || A.y + A.height + gap <= B.y || B.y + B.height + gap <= A.y;
          if (apart) continue;
          let mover = priority(b) > priority(a) ? b : a;
          const other = mover === a ? b : a;
          if (isFlow(mover)) {
            if (isFlow(other)) continue;
            mover = other;
          }
          const still = boxes[(mover === a ? b : a).id]!;
          const box = boxes[mover.id]!;
          if (s.direction === 'LR') box.y = still.y + still.height + gap;
          else box.x = still.x + still.width + gap;
          moved = true;
        }
      }
      if (!moved) break;
    }
  };
  separate();
  for (const n of graph.nodes) if (isContext(n)) boxes[n.id] = slot(n);
  separate();

  // 6. Size.
  const all = Object.values(boxes);
  const minX = Math.min(0, ...all.map((b) => b.x - s.padding));
  const minY = Math.min(0, ...all.map((b) => b.y - s.padding));
  // Context rows above the flow start at negative rows: shift everything into view.
  if (minX < 0 || minY < 0) for (const b of all) { b.x -= minX; b.y -= minY; }
  const width = Math.max(s.nodeWidth + 2 * s.padding, ...all.map((b) => b.x + b.width + s.padding));
  const height = Math.max(s.nodeHeight + 2 * s.padding, ...all.map((b) => b.y + b.height + s.padding));
  return { boxes, width, height };
}

/** The node id a process's storage name stands for. */
export function processNodeId(name: string): string {
  const upper = name.trim().toUpperCase();
  return upper === 'MULTIPLE' ? 'storage:MULTIPLE' : `storage:${upper}`;
}

export const exportName = (projectName: string | null | undefined) => (projectName ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'raven-model';
