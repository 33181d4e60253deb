// Colour conversions for the theme maths: sRGB hex in, OKLCH and linear RGB through
// culori's standard transforms, and the CSS text the stylesheet writes.
import { converter, formatHex, type Oklch } from 'culori';

export interface Lch {
  l: number;
  c: number;
  h: number;
}

export interface Lab {
  l: number;
  a: number;
  b: number;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const toOklch = converter('oklch');
const toOklab = converter('oklab');
const toLrgb = converter('lrgb');
const toRgb = converter('rgb');

const COLOUR = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** "#" (optional) and 3 or 6 hexadecimal digits. */
export function isValidColor(text: unknown): text is string {
  return typeof text === 'string' && COLOUR.test(text.trim());
}

/** The colour as "#rrggbb" in lower case, or undefined when it is not valid. */
export function normalizeColor(text: unknown): string | undefined {
  if (!isValidColor(text)) return undefined;
  let digits = text.trim().replace(/^#/, '').toLowerCase();
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
  return `#${digits}`;
}

export function hexToOklch(hex: string): Lch | undefined {
  const colour = normalizeColor(hex);
  if (!colour) return undefined;
  const lch = toOklch(colour);
  if (!lch) return undefined;
  return { l: lch.l, c: lch.c, h: Number.isFinite(lch.h) ? (lch.h as number) : 0 };
}

function oklchValue({ l, c, h }: Lch): Oklch {
  return { mode: 'oklch', l, c, h };
}

export function oklchToLinearRgb(lch: Lch): Rgb {
  const { r, g, b } = toLrgb(oklchValue(lch));
  return { r, g, b };
}

/** Each channel rounded into 0..255. */
export function oklchToHex(lch: Lch): string {
  const { r, g, b } = toRgb(oklchValue(lch));
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return formatHex({ mode: 'rgb', r: clamp(r), g: clamp(g), b: clamp(b) });
}

export function hexToLinearRgb(hex: string): Rgb | undefined {
  const colour = normalizeColor(hex);
  if (!colour) return undefined;
  const rgb = toLrgb(colour);
  return rgb ? { r: rgb.r, g: rgb.g, b: rgb.b } : undefined;
}

export function linearRgbToOklab({ r, g, b }: Rgb): Lab {
  const lab = toOklab({ mode: 'lrgb', r, g, b });
  return { l: lab.l, a: lab.a, b: lab.b };
}

export const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The CSS text: oklch(L C H), lightness to 3 decimals, chroma to 4 (never below 0), hue to 1. */
export function oklchCss(l: number, c: number, h: number): string {
  const hue = Number.isFinite(h) ? h : 0;
  return `oklch(${l.toFixed(3)} ${Math.max(0, c).toFixed(4)} ${hue.toFixed(1)})`;
}

/** WCAG contrast ratio of two sRGB colours. */
export function contrastRatio(first: string, second: string): number {
  const luminance = (hex: string) => {
    const rgb = hexToLinearRgb(hex);
    return rgb ? 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b : 0;
  };
  const [a, b] = [luminance(first), luminance(second)].sort((x, y) => y - x) as [number, number];
  return (a + 0.05) / (b + 0.05);
}
