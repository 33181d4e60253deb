// Chart series colours: the "theme" palette derived from an accent, and the test that
// neighbouring series stay distinguishable, also for color-blind readers.
import {
  hexToLinearRgb,
  hexToOklch,
  clamp,
  type Lab,
  linearRgbToOklab,
  type Lch,
  oklchToHex,
  oklchToLinearRgb,
  type Rgb,
} from './color';
import { CLASSIC_PALETTE, type Mode } from './presets';

type Matrix = readonly [readonly [number, number, number], readonly [number, number, number], readonly [number, number, number]];

const PROTAN: Matrix = [
  [0.152286, 1.052583, -0.204868],
  [0.114503, 0.786281, 0.099216],
  [-0.003882, -0.048116, 1.051998],
];
const DEUTAN: Matrix = [
  [0.367322, 0.860646, -0.227968],
  [0.280085, 0.672501, 0.047413],
  [-0.01182, 0.04294, 0.968881],
];

function simulate(rgb: Rgb, m: Matrix): Rgb {
  const row = (r: readonly [number, number, number]) => clamp(r[0] * rgb.r + r[1] * rgb.g + r[2] * rgb.b, 0, 1);
  return { r: row(m[0]), g: row(m[1]), b: row(m[2]) };
}

const distance = (x: Lab, y: Lab) => Math.hypot(x.l - y.l, x.a - y.a, x.b - y.b) * 100;

/** OKLab distance of at least 15, and at least 8 under simulated protanopia and deuteranopia. */
export function distinguishable(first: string, second: string): boolean {
  const a = hexToLinearRgb(first);
  const b = hexToLinearRgb(second);
  if (!a || !b) return false;
  if (distance(linearRgbToOklab(a), linearRgbToOklab(b)) < 15) return false;
  const under = (m: Matrix) => distance(linearRgbToOklab(simulate(a, m)), linearRgbToOklab(simulate(b, m)));
  return Math.min(under(PROTAN), under(DEUTAN)) >= 8;
}

/** The places n (1-based) whose colour is hard to tell from colour n + 1. */
export function confusablePairs(colours: readonly string[]): number[] {
  const out: number[] = [];
  for (let i = 0; i + 1 < colours.length; i += 1) if (!distinguishable(colours[i]!, colours[i + 1]!)) out.push(i + 1);
  return out;
}

const inGamut = (rgb: Rgb) => [rgb.r, rgb.g, rgb.b].every((v) => v >= -0.0005 && v <= 1.0005);

/** Lowers the chroma in steps of 0.002 until the colour fits sRGB; chroma 0 when none does. */
export function mapIntoGamut(colour: Lch): Lch {
  for (let step = 0; ; step += 1) {
    const c = colour.c - step * 0.002;
    if (c < 0) return { ...colour, c: 0 };
    const candidate = { ...colour, c };
    if (inGamut(oklchToLinearRgb(candidate))) return candidate;
  }
}

export function leadColour(accent: Lch, mode: Mode): Lch {
  const [lMin, lMax, cMax] = mode === 'light' ? [0.5, 0.7, 0.2] : [0.56, 0.66, 0.16];
  const c = Math.max(Math.min(accent.c, cMax), 0.13);
  let l = clamp(accent.l, lMin, mode === 'light' ? 0.62 : lMax);
  let mapped = mapIntoGamut({ l, c, h: accent.h });
  while (mapped.c < 0.105 && l < lMax) {
    l += 0.01;
    mapped = mapIntoGamut({ l, c, h: accent.h });
  }
  return mapped;
}

function hueDistance(a: number, b: number): number {
  const d = Math.abs(a - b) % 360;
  return Math.min(d, 360 - d);
}

export function themePalette(accentHex: string | undefined, mode: Mode): string[] {
  const classic = [...CLASSIC_PALETTE[mode]];
  const accent = accentHex ? hexToOklch(accentHex) : undefined;
  if (!accent || accent.c < 0.04) return classic;
  const lead = leadColour(accent, mode);
  const leadHex = oklchToHex(lead);
  const order = classic
    .map((hex, index) => ({ index, distance: hueDistance(hexToOklch(hex)!.h, lead.h) }))
    .sort((x, y) => x.distance - y.distance || x.index - y.index);
  for (const { index } of order) {
    const candidate = [leadHex, ...classic.slice(index + 1), ...classic.slice(0, index)];
    if (confusablePairs(candidate).length === 0) return candidate;
  }
  return classic;
}
