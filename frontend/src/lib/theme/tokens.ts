// The surface and accent tokens of one theme in one mode.
import { clamp, hexToOklch, isValidColor, type Lch, normalizeColor, oklchCss } from './color';
import { FALLBACK_ACCENT, type Mode, type Theme } from './presets';

export type Tokens = [name: string, value: string][];

/** The accent of a mode: the dark accent in dark mode when it is valid. */
export function modeAccent(theme: Theme, mode: Mode): string {
  if (mode === 'dark' && isValidColor(theme.accentDark)) return normalizeColor(theme.accentDark)!;
  return normalizeColor(theme.accent) ?? FALLBACK_ACCENT;
}

export function primaryColor(theme: Theme, mode: Mode): Lch {
  const darkAccent = mode === 'dark' && isValidColor(theme.accentDark);
  const base = hexToOklch(modeAccent(theme, mode)) ?? hexToOklch(FALLBACK_ACCENT)!;
  if (mode === 'light') return { ...base, l: clamp(base.l, 0.42, 0.6) };
  if (darkAccent) return base;
  return { l: clamp(Math.max(base.l, 0.76), 0.72, 0.86), c: Math.min(base.c, 0.16), h: base.h };
}

const css = (lch: Lch) => oklchCss(lch.l, lch.c, lch.h);

function primaryTokens(primary: Lch): Tokens {
  const text = css(primary);
  return [
    ['--primary', text],
    ['--ring', text],
    ['--sidebar-primary', text],
  ];
}

export function lightTokens(theme: Theme, contrast: number): Tokens {
  const a = ((theme.hue % 360) + 360) % 360;
  const t = clamp(theme.tint, 0, 1);
  const k = clamp(contrast / 100, 0.5, 1.5);
  const m = 0.012 * t;
  const s = (f: number) => clamp(1 - (1 - f) * k, 0.6, 1);
  const at = (l: number, c: number) => oklchCss(l, c, a);
  const foreground = at(clamp(0.21 - 0.08 * (k - 1), 0.12, 0.3), Math.min(1.5 * m, 0.02));
  const white = 'oklch(1 0 0)';
  return [
    ['--background', at(0.992, 0.4 * m)],
    ['--foreground', foreground],
    ['--sidebar-accent-foreground', foreground],
    ['--card', white],
    ['--popover', white],
    ['--field', white],
    ['--primary-foreground', white],
    ['--sidebar-primary-foreground', white],
    ...primaryTokens(primaryColor(theme, 'light')),
    ['--secondary', at(s(0.965), m)],
    ['--accent', at(s(0.965), m)],
    ['--secondary-foreground', at(0.274, Math.min(1.5 * m, 0.02))],
    ['--muted', at(s(0.975), m)],
    ['--muted-foreground', at(clamp(0.552 - 0.14 * (k - 1), 0.4, 0.66), Math.min(2.5 * m, 0.035))],
    ['--border', at(s(0.92), 1.2 * m)],
    ['--border-strong', at(s(0.871), 1.3 * m)],
    ['--input', at(s(0.871), 1.3 * m)],
    ['--control-active', at(s(0.94), 1.2 * m)],
    ['--surface-1', at(s(0.985), 0.6 * m)],
    ['--surface-2', at(s(0.976), m)],
    ['--surface-3', at(s(0.955), 1.2 * m)],
    ['--sidebar', at(s(0.975), m)],
    ['--sidebar-accent', at(s(0.92), 1.5 * m)],
  ];
}

export function darkTokens(theme: Theme, contrast: number): Tokens {
  const a = ((theme.hue % 360) + 360) % 360;
  const t = clamp(theme.tint, 0, 1);
  const k = clamp(contrast / 100, 0.5, 1.5);
  const b = clamp(theme.depth, 0.14, 0.26);
  const c = 0.045 * t;
  const d = (x: number) => b + x * k;
  const at = (l: number, chroma: number) => oklchCss(l, chroma, a);
  const primary = primaryColor(theme, 'dark');
  return [
    ['--background', at(b, c)],
    ['--surface-1', at(b, c)],
    ['--foreground', at(clamp(0.93 + 0.06 * (k - 1), 0.85, 0.98), 0.25 * c)],
    ['--card', at(d(0.02), c)],
    ['--surface-2', at(d(0.025), c)],
    ['--popover', at(d(0.035), c)],
    ['--muted', at(d(0.035), c)],
    ['--field', at(d(0.045), c)],
    ...primaryTokens(primary),
    ['--primary-foreground', oklchCss(0.22, Math.min(0.4 * primary.c, 0.06), primary.h)],
    ['--secondary', at(d(0.065), c)],
    ['--border-soft', at(d(0.065), c)],
    ['--surface-3', at(d(0.055), c)],
    ['--muted-foreground', at(clamp(0.69 + 0.14 * (k - 1), 0.56, 0.82), 0.6 * c)],
    ['--accent', at(d(0.08), 1.1 * c)],
    ['--control-hover', at(d(0.08), 1.1 * c)],
    ['--border', at(d(0.09), 1.1 * c)],
    ['--chart-tooltip-border', at(d(0.09), 1.1 * c)],
    ['--sidebar-border', at(d(0.09), 1.1 * c)],
    ['--border-strong', at(d(0.145), 1.1 * c)],
    ['--input', at(d(0.14), 1.1 * c)],
    ['--control-active', at(d(0.1), 1.2 * c)],
    ['--sidebar', at(d(0.05), 1.15 * c)],
    ['--sidebar-accent', at(d(0.2), Math.min(1.8 * c, 0.07))],
    ['--sidebar-accent-foreground', '#ffffff'],
  ];
}

/** The dark background a depth gives (shown by the theme editor). */
export function darkBackgroundCss(theme: Theme): string {
  return darkTokens(theme, 100)[0]![1];
}
