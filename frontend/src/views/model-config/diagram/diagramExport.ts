// The diagram as a standalone SVG picture (boxes, labels and arrows as laid out), and as a
// PNG drawn from that picture.
import type { DiagramGraph, DiagramLayout, NodeKind } from './diagramGraph';

export interface DiagramPaint {
  background: string;
  text: string;
  muted: string;
  edge: string;
  kinds: Record<NodeKind, string>;
  /** Corner radius of a box of this kind and height; 10 when not given. */
  radius?(kind: NodeKind, height: number): number;
  /** Label and detail text sizes; 14 and 12 when not given. */
  font?: { label: number; detail: number };
}

const escape = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** Cut to what fits in a box of the given width at about 7 px a character. */
function fitted(text: string, width: number, size: number): string {
  const room = Math.max(4, Math.floor(width / (size * 0.56)));
  return text.length > room ? `${text.slice(0, room - 1)}…` : text;
}

/** The arrow's path: from the right side of one box to the left side of the next (bottom to top when flowing down). */
function edgePath(a: { x: number; y: number; width: number; height: number }, b: typeof a, direction: 'LR' | 'TB'): string {
  if (direction === 'TB') {
    const [x1, y1, x2, y2] = [a.x + a.width / 2, a.y + a.height, b.x + b.width / 2, b.y];
    const bend = Math.max(24, Math.abs(y2 - y1) / 2);
    return `M${x1},${y1} C${x1},${y1 + bend} ${x2},${y2 - bend} ${x2},${y2}`;
  }
  const forward = b.x >= a.x + a.width;
  const [x1, y1] = forward ? [a.x + a.width, a.y + a.height / 2] : [a.x, a.y + a.height / 2];
  const [x2, y2] = forward ? [b.x, b.y + b.height / 2] : [b.x + b.width, b.y + b.height / 2];
  // Within one column the arrow bows out to the side instead of crossing the boxes.
  if (Math.abs(a.x - b.x) < 1) {
    const out = a.x + a.width + 48;
    return `M${a.x + a.width},${y1} C${out},${y1} ${out},${y2} ${b.x + b.width},${y2}`;
  }
  const bend = Math.max(24, Math.abs(x2 - x1) / 2) * (forward ? 1 : -1);
  return `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`;
}

export interface SvgOptions {
  direction: 'LR' | 'TB';
  edgeLabels: boolean;
  contextLines: boolean;
  title: string;
}

export function diagramSvg(graph: DiagramGraph, layout: DiagramLayout, paint: DiagramPaint, options: SvgOptions): string {
  const { width, height } = layout;
  const edges = graph.edges
    .filter((e) => e.kind !== 'context' || options.contextLines)
    .map((e) => {
      const a = layout.boxes[e.source];
      const b = layout.boxes[e.target];
      if (!a || !b) return '';
      const dash = e.kind === 'context' ? ' stroke-dasharray="4 4" opacity="0.5"' : '';
      const path = `<path d="${edgePath(a, b, options.direction)}" fill="none" stroke="${paint.edge}" stroke-width="1.5" marker-end="url(#arrow)"${dash}/>`;
      if (!options.edgeLabels || !e.label) return path;
      const [mx, my] = [(a.x + a.width / 2 + b.x + b.width / 2) / 2, (a.y + a.height / 2 + b.y + b.height / 2) / 2];
      return `${path}<text x="${mx}" y="${my - 4}" font-size="11" text-anchor="middle" fill="${paint.muted}">${escape(e.label)}</text>`;
    });
  const nodes = graph.nodes.map((n) => {
    const box = layout.boxes[n.id];
    if (!box) return '';
    const colour = paint.kinds[n.kind];
    const { label: size, detail: small } = paint.font ?? { label: 14, detail: 12 };
    const radius = paint.radius?.(n.kind, box.height) ?? 10;
    // A rounder box keeps its text further from the curved ends.
    const inset = Math.max(12, Math.round(radius * 0.6));
    const top = box.y + (n.detail ? box.height / 2 - 4 : box.height / 2 + size * 0.35);
    const label = `<text x="${box.x + inset}" y="${top}" font-size="${size}" font-weight="600" fill="${paint.text}">${escape(fitted(n.label, box.width - 2 * inset, size))}</text>`;
    const detail = n.detail ? `<text x="${box.x + inset}" y="${top + small + 6}" font-size="${small}" fill="${paint.muted}">${escape(fitted(n.detail, box.width - 2 * inset, small))}</text>` : '';
    return (
      `<g data-node="${escape(n.id)}"><rect x="${box.x}" y="${box.y}" width="${box.width}" height="${box.height}" rx="${radius}" ` +
      `fill="${colour}" fill-opacity="0.18" stroke="${colour}" stroke-width="2"/>${label}${detail}</g>`
    );
  });
  return [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${Math.ceil(width)}" height="${Math.ceil(height)}" viewBox="0 0 ${Math.ceil(width)} ${Math.ceil(height)}" font-family="system-ui, sans-serif">`,
    `<title>${escape(options.title)}</title>`,
    `<defs><marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" fill="${paint.edge}"/></marker></defs>`,
    `<rect width="100%" height="100%" fill="${paint.background}"/>`,
    ...edges,
    ...nodes,
    '</svg>',
  ].join('\n');
}

/** The SVG picture drawn at twice its size into a PNG. */
export async function svgToPng(svg: string, width: number, height: number, scale = 2): Promise<Blob> {
  const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
  try {
    const image = new Image();
    await new Promise<void>((done, failed) => {
      image.onload = () => done();
      image.onerror = () => failed(new Error('The diagram picture could not be drawn.'));
      image.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(width * scale);
    canvas.height = Math.ceil(height * scale);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('This browser cannot draw pictures.');
    context.scale(scale, scale);
    context.drawImage(image, 0, 0, width, height);
    return await new Promise<Blob>((done, failed) => canvas.toBlob((blob) => (blob ? done(blob) : failed(new Error('The PNG could not be made.'))), 'image/png'));
  } finally {
    URL.revokeObjectURL(url);
  }
}
