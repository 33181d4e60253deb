// The built-in themes and chart palettes.

export interface Theme {
  id: string;
  name: string;
  accent: string;
  accentDark?: string;
  hue: number;
  tint: number;
  depth: number;
  custom?: boolean;
}

export type Mode = 'light' | 'dark';

export const THEME_PRESETS: readonly Theme[] = [
  { id: 'raven', name: 'Raven', accent: '#0f7c86', accentDark: '#5bd0d6', hue: 245, tint: 0.5, depth: 0.215 },
  { id: 'graphite', name: 'Graphite', accent: '#2f6fe4', hue: 270, tint: 0, depth: 0.2 },
  { id: 'glacier', name: 'Glacier', accent: '#0a84c6', hue: 232, tint: 0.5, depth: 0.21 },
  { id: 'moss', name: 'Moss', accent: '#3b8556', hue: 150, tint: 0.4, depth: 0.205 },
  { id: 'ember', name: 'Ember', accent: '#d0612a', hue: 55, tint: 0.35, depth: 0.2 },
  { id: 'iris', name: 'Iris', accent: '#7357d6', hue: 285, tint: 0.55, depth: 0.205 },
  { id: 'rose', name: 'Rose', accent: '#c93f73', hue: 350, tint: 0.35, depth: 0.2 },
  { id: 'midnight', name: 'Midnight', accent: '#4f63d9', accentDark: '#8f9cff', hue: 265, tint: 0.3, depth: 0.155 },
];

export const DEFAULT_THEME_ID = 'raven';
export const FALLBACK_ACCENT = '#0f7c86';

export type ChartPaletteId = 'theme' | 'classic' | 'okabe-ito' | 'custom';

export const CLASSIC_PALETTE: Record<Mode, readonly string[]> = {
  light: ['#2a78d6', '#eb6834', '#1baf7a', '#eda100', '#e87ba4'],
  dark: ['#3987e5', '#d95926', '#199e70', '#c98500', '#d55181'],
};

export const OKABE_ITO_PALETTE: Record<Mode, readonly string[]> = {
  light: ['#0072b2', '#e69f00', '#009e73', '#d55e00', '#cc79a7'],
  dark: ['#3a8fd0', '#c98500', '#009e73', '#d55e00', '#c470a0'],
};

export const CHART_PALETTES: readonly { id: ChartPaletteId; label: string; description: string }[] = [
  { id: 'theme', label: 'Match theme', description: 'The theme’s accent leads; the other series keep distinct hues.' },
  { id: 'classic', label: 'Classic', description: 'Blue, orange, green, amber and pink.' },
  { id: 'okabe-ito', label: 'Okabe–Ito', description: 'A widely used set designed for color-blind readers.' },
  { id: 'custom', label: 'Custom', description: 'Pick five colors; used in light and dark mode.' },
];
