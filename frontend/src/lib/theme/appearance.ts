// The per-device appearance record and the stylesheet generated from it.
import { isRecord } from '../storage';
import { clamp, isValidColor, normalizeColor } from './color';
import { themePalette } from './palette';
import { CLASSIC_PALETTE, type ChartPaletteId, DEFAULT_THEME_ID, type Mode, OKABE_ITO_PALETTE, THEME_PRESETS, type Theme } from './presets';
import { darkTokens, lightTokens, modeAccent, type Tokens } from './tokens';

export type Radius = 'sharp' | 'default' | 'round';
export type Scale = 'compact' | 'default' | 'large';

export interface Appearance {
  lightThemeId: string;
  darkThemeId: string;
  customThemes: Theme[];
  contrast: number;
  glassOpacity: number;
  radius: Radius;
  scale: Scale;
  reduceMotion: boolean;
  chartPalette: ChartPaletteId;
  customChartColors: string[];
}

export const DEFAULT_APPEARANCE: Appearance = {
  lightThemeId: DEFAULT_THEME_ID,
  darkThemeId: DEFAULT_THEME_ID,
  customThemes: [],
  contrast: 100,
  glassOpacity: 82,
  radius: 'default',
  scale: 'default',
  reduceMotion: false,
  chartPalette: 'theme',
  customChartColors: [...CLASSIC_PALETTE.light],
};

export const NAME_LIMIT = 40;

const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** A stored custom theme, or undefined when it cannot be one. */
export function normalizeTheme(value: unknown): Theme | undefined {
  if (!isRecord(value) || typeof value.id !== 'string' || typeof value.name !== 'string' || !isValidColor(value.accent)) {
    return undefined;
  }
  const theme: Theme = {
    id: value.id,
    name: value.name.slice(0, NAME_LIMIT) || 'Custom theme',
    accent: normalizeColor(value.accent)!,
    hue: numberOr(value.hue, 245),
    tint: clamp(numberOr(value.tint, 0.5), 0, 1),
    depth: clamp(numberOr(value.depth, 0.2), 0.14, 0.26),
    custom: true,
  };
  if (isValidColor(value.accentDark)) theme.accentDark = normalizeColor(value.accentDark)!;
  return theme;
}

/** The record as read back from storage or a backup file, every field checked. */
export function normalizeAppearance(value: unknown): Appearance | undefined {
  if (!isRecord(value)) return undefined;
  const themeId = (key: string) => {
    const own = value[key];
    if (typeof own === 'string') return own;
    return typeof value.themeId === 'string' ? value.themeId : DEFAULT_THEME_ID;
  };
  const colours = Array.isArray(value.customChartColors) ? value.customChartColors : [];
  return {
    lightThemeId: themeId('lightThemeId'),
    darkThemeId: themeId('darkThemeId'),
    customThemes: (Array.isArray(value.customThemes) ? value.customThemes : [])
      .map(normalizeTheme)
      .filter((t): t is Theme => t !== undefined),
    contrast: clamp(Math.round(numberOr(value.contrast, 100)), 50, 150),
    glassOpacity: clamp(Math.round(numberOr(value.glassOpacity, 82)), 40, 100),
    radius: oneOf(value.radius, ['sharp', 'default', 'round'] as const, 'default'),
    scale: oneOf(value.scale, ['compact', 'default', 'large'] as const, 'default'),
    reduceMotion: value.reduceMotion === true,
    chartPalette: oneOf(value.chartPalette, ['theme', 'classic', 'okabe-ito', 'custom'] as const, 'theme'),
    customChartColors: CLASSIC_PALETTE.light.map((fallback, i) => normalizeColor(colours[i]) ?? fallback),
  };
}

export function resolveTheme(id: string, customThemes: readonly Theme[]): Theme {
  return customThemes.find((t) => t.id === id) ?? THEME_PRESETS.find((t) => t.id === id) ?? THEME_PRESETS[0]!;
}

export function chartColours(appearance: Appearance, theme: Theme, mode: Mode): string[] {
  switch (appearance.chartPalette) {
    case 'classic':
      return [...CLASSIC_PALETTE[mode]];
    case 'okabe-ito':
      return [...OKABE_ITO_PALETTE[mode]];
    case 'custom':
      return [...appearance.customChartColors];
    default:
      return themePalette(modeAccent(theme, mode), mode);
  }
}

function block(selector: string, declarations: Tokens): string {
  return [`${selector} {`, ...declarations.map(([name, value]) => `  ${name}: ${value};`), '}'].join('\n');
}

const LIGHT = 'html:not(.dark)';
const DARK = 'html.dark';

/** The stylesheet of the record; a preview theme stands for both modes. Empty when nothing differs from the built-in look. */
export function appearanceStylesheet(appearance: Appearance, preview?: Theme | null): string {
  const light = preview ?? resolveTheme(appearance.lightThemeId, appearance.customThemes);
  const dark = preview ?? resolveTheme(appearance.darkThemeId, appearance.customThemes);
  const builtIn = (theme: Theme) => theme.id === DEFAULT_THEME_ID && !theme.custom && appearance.contrast === 100;
  const blocks: string[] = [];
  if (!builtIn(light)) blocks.push(block(LIGHT, lightTokens(light, appearance.contrast)));
  if (!builtIn(dark)) blocks.push(block(DARK, darkTokens(dark, appearance.contrast)));

  const root: Tokens = [];
  if (appearance.glassOpacity !== 82) root.push(['--glass-opacity', `${appearance.glassOpacity}%`]);
  if (appearance.radius !== 'default') root.push(['--radius', appearance.radius === 'sharp' ? '0.3125rem' : '0.75rem']);
  if (appearance.scale !== 'default') root.push(['font-size', appearance.scale === 'compact' ? '15px' : '17px']);
  if (root.length > 0) blocks.push(block('html:root', root));

  if (appearance.chartPalette !== 'classic') {
    const series = (mode: Mode, theme: Theme): Tokens =>
      chartColours(appearance, theme, mode).map((colour, i) => [`--chart-${i + 1}`, colour]);
    blocks.push(block(LIGHT, series('light', light)));
    blocks.push(block(DARK, series('dark', dark)));
  }

  if (appearance.reduceMotion) {
    blocks.push(
      block('html *, html *::before, html *::after', [
        ['animation-duration', '0.01ms !important'],
        ['animation-iteration-count', '1 !important'],
        ['scroll-behavior', 'auto !important'],
        ['transition-duration', '0.01ms !important'],
      ]),
    );
  }
  return blocks.join('\n');
}

/** "custom-" + the time in base 36 + four random base-36 characters. */
export function newThemeId(now = Date.now(), random = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i += 1) tail += Math.floor(random() * 36).toString(36);
  return `custom-${now.toString(36)}${tail}`;
}

/** A copy to edit: "My {name}" from a preset, "{name} copy" from a custom theme. */
export function copyOfTheme(theme: Theme): Theme {
  const name = (theme.custom ? `${theme.name} copy` : `My ${theme.name}`).slice(0, NAME_LIMIT);
  return { ...theme, id: newThemeId(), name, custom: true };
}

export function interfaceDiffersFromDefault(a: Appearance): boolean {
  return (
    a.contrast !== DEFAULT_APPEARANCE.contrast ||
    a.glassOpacity !== DEFAULT_APPEARANCE.glassOpacity ||
    a.radius !== DEFAULT_APPEARANCE.radius ||
    a.scale !== DEFAULT_APPEARANCE.scale ||
    a.reduceMotion !== DEFAULT_APPEARANCE.reduceMotion
  );
}

export function chartsDifferFromDefault(a: Appearance): boolean {
  return (
    a.chartPalette !== DEFAULT_APPEARANCE.chartPalette ||
    a.customChartColors.some((c, i) => c !== DEFAULT_APPEARANCE.customChartColors[i])
  );
}
