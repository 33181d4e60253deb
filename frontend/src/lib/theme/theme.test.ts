import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { describe, expect, it } from 'vitest';

import { appearanceStylesheet, copyOfTheme, DEFAULT_APPEARANCE, newThemeId, normalizeAppearance, normalizeTheme, resolveTheme } from './appearance';
import { hexToOklch, isValidColor, normalizeColor, oklchCss, oklchToHex, oklchToLinearRgb } from './color';
import { distinguishable, leadColour, mapIntoGamut, themePalette } from './palette';
import { CLASSIC_PALETTE, OKABE_ITO_PALETTE, THEME_PRESETS } from './presets';
import { importTheme, surfacesFromBackground, themeFileName, themeFileText } from './themeFile';
import { darkTokens, lightTokens, primaryColor } from './tokens';

const raven = THEME_PRESETS[0]!;
const preset = (id: string) => THEME_PRESETS.find((t) => t.id === id)!;
const token = (tokens: [string, string][], name: string) => tokens.find(([n]) => n === name)?.[1];

describe('colours', () => {
  it.each([
    ['#0f7c86', '#0f7c86'],
    ['0F7C86', '#0f7c86'],
    ['#abc', '#aabbcc'],
    ['#abcd', undefined],
    ['red', undefined],
    ['#0f7c8', undefined],
  ])('%s normalises to %s', (text, expected) => {
    expect(normalizeColor(text)).toBe(expected);
    expect(isValidColor(text)).toBe(expected !== undefined);
  });

  it('converts through OKLCH and back to the same sRGB colour', () => {
    for (const hex of ['#0f7c86', '#d0612a', '#ffffff', '#000000', '#7357d6']) {
      expect(oklchToHex(hexToOklch(hex)!)).toBe(hex);
    }
    expect(hexToOklch('#ffffff')).toMatchObject({ l: expect.closeTo(1, 4), c: expect.closeTo(0, 4) });
  });

  it('writes oklch() with fixed decimals and never a negative chroma', () => {
    expect(oklchCss(0.5, 0.12345, 200.04)).toBe('oklch(0.500 0.1235 200.0)');
    expect(oklchCss(0.5, -0.001, NaN)).toBe('oklch(0.500 0.0000 0.0)');
  });
});

describe('token rules', () => {
  it('the built-in stylesheet holds the raven preset at contrast 100, so the first paint matches', () => {
    const css = readFileSync(fileURLToPath(new URL('../../app/tokens.css', import.meta.url)), 'utf8');
    const blockOf = (selector: string) => css.slice(css.indexOf(`${selector} {`), css.indexOf('}', css.indexOf(`${selector} {`)));
    for (const [name, value] of lightTokens(raven, 100)) expect(blockOf(':where(html)')).toContain(`${name}: ${value};`);
    for (const [name, value] of darkTokens(raven, 100)) expect(blockOf(':where(html.dark)')).toContain(`${name}: ${value};`);
  });

  it('follows the light formulas for a tinted theme at raised contrast', () => {
    const tokens = lightTokens({ ...raven, hue: 405, tint: 2 }, 150);
    // hue modulo 360, tint clamped to 1, k = 1.5, m = 0.012
    expect(token(tokens, '--background')).toBe('oklch(0.992 0.0048 45.0)');
    expect(token(tokens, '--foreground')).toBe('oklch(0.170 0.0180 45.0)');
    expect(token(tokens, '--border')).toBe('oklch(0.880 0.0144 45.0)');
    expect(token(tokens, '--muted-foreground')).toBe('oklch(0.482 0.0300 45.0)');
    expect(token(tokens, '--card')).toBe('oklch(1 0 0)');
  });

  it('follows the dark formulas, depth and contrast clamped', () => {
    const tokens = darkTokens({ ...preset('graphite'), depth: 0.5 }, 40);
    // b = 0.26, c = 0, k = 0.5
    expect(token(tokens, '--background')).toBe('oklch(0.260 0.0000 270.0)');
    expect(token(tokens, '--card')).toBe('oklch(0.270 0.0000 270.0)');
    expect(token(tokens, '--foreground')).toBe('oklch(0.900 0.0000 270.0)');
    expect(token(tokens, '--border-strong')).toBe('oklch(0.333 0.0000 270.0)');
    expect(token(tokens, '--sidebar-accent-foreground')).toBe('#ffffff');
  });

  it('keeps the primary readable: light lightness in 0.42..0.6, dark lifted unless a dark accent is set', () => {
    expect(primaryColor({ ...raven, accent: '#ffff00' }, 'light').l).toBe(0.6);
    const lifted = primaryColor(preset('graphite'), 'dark');
    expect(lifted.l).toBeGreaterThanOrEqual(0.76);
    expect(lifted.c).toBeLessThanOrEqual(0.16);
    expect(primaryColor(raven, 'dark')).toEqual(hexToOklch('#5bd0d6'));
    expect(primaryColor({ ...raven, accent: 'nope' }, 'light').h).toBeCloseTo(hexToOklch('#0f7c86')!.h, 6);
  });
});

describe('the stylesheet', () => {
  it('is empty for the built-in look', () => {
    expect(appearanceStylesheet({ ...DEFAULT_APPEARANCE, chartPalette: 'classic' })).toBe('');
  });

  it('writes each changed part as its own block, in order', () => {
    const css = appearanceStylesheet({
      ...DEFAULT_APPEARANCE,
      darkThemeId: 'moss',
      glassOpacity: 60,
      radius: 'round',
      scale: 'compact',
      chartPalette: 'okabe-ito',
      reduceMotion: true,
    });
    const selectors = css.split('\n').filter((line) => line.endsWith(' {'));
    expect(selectors).toEqual(['html.dark {', 'html:root {', 'html:not(.dark) {', 'html.dark {', 'html *, html *::before, html *::after {']);
    expect(css).toContain('html:root {\n  --glass-opacity: 60%;\n  --radius: 0.75rem;\n  font-size: 15px;\n}');
    expect(css).toContain(`  --chart-1: ${OKABE_ITO_PALETTE.dark[0]};`);
    expect(css).toContain('  transition-duration: 0.01ms !important;');
  });

  it('previews one theme in both modes', () => {
    const css = appearanceStylesheet({ ...DEFAULT_APPEARANCE, chartPalette: 'classic' }, { ...preset('ember'), id: 'custom-x', custom: true });
    expect(css.startsWith('html:not(.dark) {')).toBe(true);
    expect(css).toContain('html.dark {');
  });
});

describe('the theme chart palette', () => {
  it('falls back to the classic palette for a grey or invalid accent', () => {
    expect(themePalette('#777777', 'light')).toEqual(CLASSIC_PALETTE.light);
    expect(themePalette(undefined, 'dark')).toEqual(CLASSIC_PALETTE.dark);
  });

  it.each(THEME_PRESETS.flatMap((t) => [[t.id, 'light', t.accent], [t.id, 'dark', t.accentDark ?? t.accent]] as const))(
    '%s in %s mode leads with the accent and keeps neighbours apart',
    (_id, mode, accent) => {
      const palette = themePalette(accent, mode);
      expect(palette).toHaveLength(5);
      if (palette[0] !== CLASSIC_PALETTE[mode][0]) {
        expect(palette[0]).toBe(oklchToHex(leadColour(hexToOklch(accent)!, mode)));
        for (let i = 0; i < 4; i += 1) expect(distinguishable(palette[i]!, palette[i + 1]!)).toBe(true);
        expect(new Set(palette.slice(1)).size).toBe(4);
        expect(palette.slice(1).every((c) => CLASSIC_PALETTE[mode].includes(c))).toBe(true);
      }
    },
  );

  it('maps a colour into the sRGB gamut by lowering its chroma', () => {
    const mapped = mapIntoGamut({ l: 0.6, c: 0.4, h: 150 });
    expect(mapped.c).toBeLessThan(0.4);
    const rgb = oklchToLinearRgb(mapped);
    for (const v of [rgb.r, rgb.g, rgb.b]) expect(v).toBeGreaterThanOrEqual(-0.0005);
    expect(mapIntoGamut({ l: 1.2, c: 0.1, h: 0 }).c).toBe(0);
  });

  it('tells identical and near colours apart from distinct ones', () => {
    expect(distinguishable('#2a78d6', '#2a78d6')).toBe(false);
    expect(distinguishable('#2a78d6', '#2b79d7')).toBe(false);
    // Far apart in OKLab (about 34), but red and green merge for color-blind readers.
    expect(distinguishable('#d62728', '#2ca02c')).toBe(false);
    expect(distinguishable('#2a78d6', '#eda100')).toBe(true);
  });
});

describe('the appearance record', () => {
  it('reads back a stored record field by field', () => {
    const record = normalizeAppearance({
      themeId: 'iris',
      darkThemeId: 'rose',
      contrast: 151.4,
      glassOpacity: 12,
      radius: 'huge',
      scale: 'large',
      reduceMotion: 'yes',
      chartPalette: 'custom',
      customChartColors: ['#ABC', 'blue', null],
      customThemes: [{ id: 'c1', name: 'x'.repeat(60), accent: '#123456', accentDark: 'nope', tint: 7 }, { id: 2, name: 'no', accent: '#fff' }],
    });
    expect(record).toMatchObject({ lightThemeId: 'iris', darkThemeId: 'rose', contrast: 150, glassOpacity: 40, radius: 'default', scale: 'large', reduceMotion: false });
    expect(record!.customChartColors).toEqual(['#aabbcc', CLASSIC_PALETTE.light[1], ...CLASSIC_PALETTE.light.slice(2)]);
    expect(record!.customThemes).toEqual([{ id: 'c1', name: 'x'.repeat(40), accent: '#123456', hue: 245, tint: 1, depth: 0.2, custom: true }]);
    expect(normalizeAppearance('nope')).toBeUndefined();
  });

  it('resolves an unknown theme id to the first preset', () => {
    expect(resolveTheme('gone', []).id).toBe('raven');
    expect(normalizeTheme({ id: 'a', name: '', accent: '#fff' })?.name).toBe('Custom theme');
  });

  it('names copies and new ids as the editor does', () => {
    expect(copyOfTheme(preset('moss')).name).toBe('My Moss');
    expect(copyOfTheme({ ...preset('moss'), custom: true, name: 'Fen' }).name).toBe('Fen copy');
    expect(newThemeId(36 ** 3, () => 0.5)).toBe('custom-1000iiii');
  });
});

describe('theme files', () => {
  it.each([
    ['My  Theme (v2)!', 'my-theme-v2.json'],
    ['***', 'theme.json'],
    ['Ünïcode', 'n-code.json'],
  ])('exports %s as %s', (name, file) => {
    expect(themeFileName(name)).toBe(file);
  });

  it('exports the format with the dark accent only when set', () => {
    expect(JSON.parse(themeFileText(preset('moss')))).toEqual({ format: 'tolvane-theme', version: 1, name: 'Moss', accent: '#3b8556', hue: 150, tint: 0.4, depth: 0.205 });
    expect(themeFileText(raven)).toContain('"accentDark": "#5bd0d6"');
  });

  it('round-trips its own file', () => {
    const result = importTheme(themeFileText(preset('iris')));
    expect(result).toMatchObject({ theme: { name: 'Iris', accent: '#7357d6', hue: 285, tint: 0.55, depth: 0.205, custom: true } });
  });

  it('derives surfaces from a palette canvas and an editor background', () => {
    const palette = importTheme(JSON.stringify({ name: ' Dusk ', accent: '#ff8800', canvas: '#1b1d2a', appearance: 'dark' }));
    expect(palette).toMatchObject({ theme: { name: 'Dusk', accent: '#ff8800', accentDark: '#ff8800' } });
    const vscode = importTheme(JSON.stringify({ colors: { focusBorder: '#0090f1cc', 'editor.background': '#1e1e1e' } }));
    expect(vscode).toMatchObject({ theme: { name: 'Imported theme', accent: '#0090f1', accentDark: '#0090f1', depth: expect.closeTo(hexToOklch('#1e1e1e')!.l, 6) } });
    const light = surfacesFromBackground('#fdfdfd')!;
    expect(light).toMatchObject({ dark: false, depth: 0.205 });
  });

  it.each([
    ['{', 'The file is not valid JSON.'],
    ['[1]', 'The file does not contain a theme.'],
    ['{"colors": {"editor.background": "#111111"}}', 'No accent and background colors were found in this file.'],
  ])('refuses %s', (text, error) => {
    expect(importTheme(text)).toEqual({ error });
  });
});
