// One theme as a file: the export format and the import of this program's files, palette
// files and editor colour themes.
import { isRecord } from '../storage';
import { clamp, hexToOklch, isValidColor, normalizeColor } from './color';
import { NAME_LIMIT, newThemeId, normalizeTheme } from './appearance';
import type { Theme } from './presets';

export function themeFileName(name: string): string {
  const stem = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `${stem || 'theme'}.json`;
}

export function themeFileText(theme: Theme): string {
  const file: Record<string, unknown> = { format: 'tolvane-theme', version: 1, name: theme.name, accent: theme.accent };
  if (theme.accentDark) file.accentDark = theme.accentDark;
  Object.assign(file, { hue: theme.hue, tint: theme.tint, depth: theme.depth });
  return JSON.stringify(file, null, 2);
}

/** Hue, tint and depth of a theme whose surfaces follow this background colour. */
export function surfacesFromBackground(hex: string): { hue: number; tint: number; depth: number; dark: boolean } | undefined {
  const lch = hexToOklch(hex);
  if (!lch) return undefined;
  const dark = lch.l < 0.5;
  return {
    hue: Math.round(lch.h),
    tint: dark ? clamp(lch.c / 0.045, 0, 1) : clamp(lch.c / 0.0048, 0, 1),
    depth: dark ? clamp(lch.l, 0.14, 0.26) : 0.205,
    dark,
  };
}

export class ThemeImportError extends Error {}

const SIX_DIGITS = /^#[0-9a-f]{6}([0-9a-f]{2})?$/i;

function firstColour(colors: Record<string, unknown>, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const value = colors[key];
    if (typeof value === 'string' && SIX_DIGITS.test(value.trim())) return value.trim().slice(0, 7).toLowerCase();
  }
  return undefined;
}

function importedName(source: Record<string, unknown>): string {
  const name = typeof source.name === 'string' ? source.name.trim().slice(0, NAME_LIMIT) : '';
  return name || 'Imported theme';
}

function readThemeText(text: string): Theme {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new ThemeImportError('The file is not valid JSON.');
  }
  if (!isRecord(parsed)) throw new ThemeImportError('The file does not contain a theme.');
  const id = newThemeId();
  const name = importedName(parsed);

  if (isValidColor(parsed.accent) && typeof parsed.hue === 'number') {
    const theme = normalizeTheme({ ...parsed, id, name });
    if (theme) return theme;
  }
  if (isValidColor(parsed.accent) && isValidColor(parsed.canvas)) {
    const surfaces = surfacesFromBackground(normalizeColor(parsed.canvas)!)!;
    const accent = normalizeColor(parsed.accent)!;
    const theme: Theme = { id, name, accent, hue: surfaces.hue, tint: surfaces.tint, depth: surfaces.depth, custom: true };
    if (parsed.appearance === 'dark') theme.accentDark = accent;
    return theme;
  }
  if (isRecord(parsed.colors)) {
    const accent = firstColour(parsed.colors, ['button.background', 'focusBorder', 'activityBarBadge.background', 'textLink.foreground']);
    const background = firstColour(parsed.colors, ['editor.background', 'sideBar.background']);
    if (accent && background) {
      const surfaces = surfacesFromBackground(background)!;
      const theme: Theme = { id, name, accent, hue: surfaces.hue, tint: surfaces.tint, depth: surfaces.depth, custom: true };
      if (parsed.type === 'dark' || surfaces.dark) theme.accentDark = accent;
      return theme;
    }
  }
  throw new ThemeImportError('No accent and background colors were found in this file.');
}

/** The theme a pasted or opened text describes, or the message to show under the text area. */
export function importTheme(text: string): { theme: Theme } | { error: string } {
  try {
    return { theme: readThemeText(text) };
  } catch (error) {
    return { error: error instanceof ThemeImportError ? error.message : 'Could not read this theme.' };
  }
}
