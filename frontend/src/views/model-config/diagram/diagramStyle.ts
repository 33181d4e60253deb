// How the diagram's boxes look: shape, colour per node kind and text size, chosen from a few
// presets and overridable per kind. Shared by the canvas and the exported pictures.
import { normalizeColor } from '../../../lib/theme/color';
import { isRecord } from '../../../lib/storage';
import type { NodeKind } from './diagramGraph';

export const NODE_KINDS: readonly NodeKind[] = ['input', 'storage', 'process', 'watershed', 'class', 'output'];

export type ShapeStyle = 'default' | 'soft' | 'sharp' | 'pill';
export const SHAPE_STYLES: readonly { value: ShapeStyle; label: string }[] = [
  { value: 'default', label: 'Default' },
  { value: 'soft', label: 'Soft corners' },
  { value: 'sharp', label: 'Sharp' },
  { value: 'pill', label: 'Pill' },
];

export type FontSize = 'xs' | 'sm' | 'md' | 'lg' | 'xl';
export const FONT_SIZES: readonly { value: FontSize; label: string }[] = [
  { value: 'xs', label: 'Extra small' },
  { value: 'sm', label: 'Small' },
  { value: 'md', label: 'Medium' },
  { value: 'lg', label: 'Large' },
  { value: 'xl', label: 'Extra large' },
];
/** Label and detail text sizes in pixels. */
const FONT_PX: Record<FontSize, { label: number; detail: number }> = {
  xs: { label: 11, detail: 9 },
  sm: { label: 13, detail: 11 },
  md: { label: 15, detail: 12 },
  lg: { label: 17, detail: 14 },
  xl: { label: 19, detail: 16 },
};

type KindColours = Record<NodeKind, string>;
const preset = (label: string, c: string[]): { label: string; colours: KindColours } => ({
  label,
  colours: Object.fromEntries(NODE_KINDS.map((k, i) => [k, c[i]!])) as KindColours,
});
export const COLOUR_PRESETS: Record<string, { label: string; colours: KindColours }> = {
  slate: preset('Workbench', ['#6b8aad', '#8b93a7', '#7a8496', '#6d9478', '#a6936f', '#64748b']),
  default: preset('Classic', ['#38bdf8', '#6366f1', '#0ea5e9', '#22c55e', '#f59e0b', '#64748b']),
  contrast: preset('Contrast', ['#38bdf8', '#6366f1', '#0ea5e9', '#22c55e', '#f59e0b', '#334155']),
  mono: preset('Mono', ['#64748b', '#475569', '#334155', '#64748b', '#64748b', '#94a3b8']),
  ocean: preset('Ocean', ['#38bdf8', '#22d3ee', '#60a5fa', '#2dd4bf', '#818cf8', '#94a3b8']),
  forest: preset('Forest', ['#4ade80', '#166534', '#22c55e', '#15803d', '#a3e635', '#365314']),
  sunset: preset('Sunset', ['#fb923c', '#f97316', '#ef4444', '#f59e0b', '#e879f9', '#9f1239']),
  earth: preset('Earth', ['#d97706', '#92400e', '#b45309', '#78716c', '#ca8a04', '#57534e']),
  arctic: preset('Arctic', ['#bae6fd', '#7dd3fc', '#38bdf8', '#e0f2fe', '#93c5fd', '#64748b']),
  berry: preset('Berry', ['#f472b6', '#c026d3', '#e879f9', '#a855f7', '#d946ef', '#86198f']),
  citrus: preset('Citrus', ['#facc15', '#eab308', '#84cc16', '#a3e635', '#f97316', '#ca8a04']),
};
export const DEFAULT_PRESET = 'slate';
/** What a missing or unreadable colour shows as. */
export const FALLBACK_COLOUR = '#64748b';

export interface KindOverride {
  shape?: ShapeStyle;
  colour?: string;
}

export interface NodeStyle {
  shapeStyle: ShapeStyle;
  colorPreset: string;
  fontSize: FontSize;
  fontColor: string | null;
  overrides: Partial<Record<NodeKind, KindOverride>>;
}
export const DEFAULT_NODE_STYLE: NodeStyle = { shapeStyle: 'default', colorPreset: DEFAULT_PRESET, fontSize: 'md', fontColor: null, overrides: {} };

const isShape = (v: unknown): v is ShapeStyle => SHAPE_STYLES.some((s) => s.value === v);
const isFontSize = (v: unknown): v is FontSize => FONT_SIZES.some((s) => s.value === v);

/** The stored style fields with each wrong-typed value replaced by its default; unknown kinds are dropped. */
export function acceptNodeStyle(value: Record<string, unknown>): NodeStyle {
  const out: NodeStyle = { ...DEFAULT_NODE_STYLE, overrides: {} };
  if (isShape(value.shapeStyle)) out.shapeStyle = value.shapeStyle;
  if (typeof value.colorPreset === 'string' && value.colorPreset in COLOUR_PRESETS) out.colorPreset = value.colorPreset;
  if (isFontSize(value.fontSize)) out.fontSize = value.fontSize;
  out.fontColor = normalizeColor(value.fontColor) ?? null;
  if (isRecord(value.overrides)) {
    for (const kind of NODE_KINDS) {
      const raw = value.overrides[kind];
      if (!isRecord(raw)) continue;
      const override: KindOverride = {};
      if (isShape(raw.shape)) override.shape = raw.shape;
      const colour = normalizeColor(raw.colour);
      if (colour) override.colour = colour;
      if (override.shape || override.colour) out.overrides[kind] = override;
    }
  }
  return out;
}

/** The colour of each kind: the preset's, replaced by a valid per-kind override. */
export function kindColours(style: NodeStyle): KindColours {
  const base = COLOUR_PRESETS[style.colorPreset]?.colours ?? COLOUR_PRESETS[DEFAULT_PRESET]!.colours;
  return Object.fromEntries(NODE_KINDS.map((k) => [k, normalizeColor(style.overrides[k]?.colour) ?? normalizeColor(base[k]) ?? FALLBACK_COLOUR])) as KindColours;
}

/** The corner radius of a box of the given height in this shape. */
export function cornerRadius(shape: ShapeStyle, height: number): number {
  switch (shape) {
    case 'soft':
      return 18;
    case 'sharp':
      return 2;
    case 'pill':
      return Math.round(height / 2);
    default:
      return 10;
  }
}

export const shapeOf = (style: NodeStyle, kind: NodeKind): ShapeStyle => style.overrides[kind]?.shape ?? style.shapeStyle;
export const fontPx = (size: FontSize) => FONT_PX[size];

/** Everything the canvas and the exported picture need to draw the boxes. */
export interface NodePaint {
  kinds: KindColours;
  radius(kind: NodeKind, height: number): number;
  font: { label: number; detail: number };
  /** Text colour when the user chose one; else the theme's. */
  text: string | null;
}
export function nodePaint(style: NodeStyle): NodePaint {
  return {
    kinds: kindColours(style),
    radius: (kind, height) => cornerRadius(shapeOf(style, kind), height),
    font: fontPx(style.fontSize),
    text: style.fontColor,
  };
}
