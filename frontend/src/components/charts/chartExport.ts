// Saving a chart as an image: a PNG of the chart on screen at the export resolution, or an
// SVG drawn afresh from the same option by a vector renderer. Either is drawn in the light
// theme's chart colours on white, whatever the screen's theme: the dark theme's near-white
// observed line would vanish on the white ground.
import * as echarts from 'echarts/core';

import { saveBlob } from '../../api/reporting';
import { themeColors } from '../../theme/chartColors';
import { observedShade, sixColours } from './chartPrefs';
import { type ChartPalette, chartPalette, plainColor } from './chartStyle';
import type { ChartInstance, ChartOption } from './EChart';

/** Screens lay out at 96 dots per inch. */
const SCREEN_DPI = 96;
export const DEFAULT_EXPORT_DPI = 150;

/** "water-balance" becomes "water_balance.png". */
export const exportFileName = (chartId: string, extension: 'png' | 'svg') => `${chartId.replace(/-/g, '_')}.${extension}`;

export function exportDpi(visualization: unknown): number {
  const dpi = (visualization as { export_dpi?: unknown } | undefined)?.export_dpi;
  return typeof dpi === 'number' && Number.isFinite(dpi) && dpi > 0 ? dpi : DEFAULT_EXPORT_DPI;
}

/** The chart colours and the export background of the light theme, read while the page shows either. */
function lightColours(): { palette: ChartPalette; background: string } {
  const root = document.documentElement;
  const dark = root.classList.contains('dark');
  // Switched off and on in one task: the page is never painted in between.
  if (dark) root.classList.remove('dark');
  try {
    const colours = themeColors();
    return { palette: chartPalette(colours), background: plainColor(colours.exportBackground, '#ffffff') };
  } finally {
    if (dark) root.classList.add('dark');
  }
}

const PALETTE_SERIES = 10;

/** Each colour of the screen's palette that the light palette draws otherwise, as "#rrggbb" or rgb() text in lower case. */
export function colourSwaps(screen: ChartPalette, light: ChartPalette): Map<string, string> {
  const swaps = new Map<string, string>();
  const pair = (from: string, to: string) => {
    const key = from.trim().toLowerCase();
    if (key !== to.trim().toLowerCase() && !swaps.has(key)) swaps.set(key, to);
  };
  for (let i = 0; i < PALETTE_SERIES; i += 1) pair(screen.series(i), light.series(i));
  // The shades of observed series paired with simulated ones.
  const six = [sixColours(screen), sixColours(light)] as const;
  six[0].forEach((colour, i) => pair(observedShade(colour, screen.observed), observedShade(six[1][i]!, light.observed)));
  for (const key of ['observed', 'tick', 'grid', 'reference', 'tooltipBackground', 'tooltipBorder', 'tooltipLabel'] as const) pair(screen[key], light[key]);
  return swaps;
}

/** The option with every colour of the screen's palette replaced by the light palette's. */
export function withColours<T>(value: T, swaps: ReadonlyMap<string, string>): T {
  if (swaps.size === 0) return value;
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') return swaps.get(v.trim().toLowerCase()) ?? v;
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype) {
      return Object.fromEntries(Object.entries(v as Record<string, unknown>).map(([k, item]) => [k, walk(item)]));
    }
    return v;
  };
  return walk(value) as T;
}

/** The option in the light theme's colours, with the light theme's export background. */
function inLightTheme<T extends Record<string, unknown>>(option: T): { option: T; background: string } {
  const light = lightColours();
  return { option: withColours(option, colourSwaps(chartPalette(), light.palette)), background: light.background };
}

async function dataUrlBlob(url: string): Promise<Blob> {
  return (await fetch(url)).blob();
}

/** Room above the plot for the title of an exported picture, in pixels. */
const TITLE_SPACE = 32;
const PRINT_TEXT = '#1f2328';
const PRINT_AXIS = '#57606a';
const PRINT_GRID = '#e4e7eb';

const asList = (value: unknown): Record<string, unknown>[] =>
  (Array.isArray(value) ? value : value ? [value] : []).filter((v): v is Record<string, unknown> => typeof v === 'object' && v !== null);

/**
 * What a picture for a report or a slide needs over the chart on screen: dark text on a
 * white ground in either theme, and the chart's title above the plot.
 */
export function printLook(option: Record<string, unknown>, title: string): Record<string, unknown> {
  const axis = () => ({
    axisLabel: { color: PRINT_AXIS },
    nameTextStyle: { color: PRINT_AXIS },
    axisLine: { lineStyle: { color: PRINT_AXIS } },
    axisTick: { lineStyle: { color: PRINT_AXIS } },
    splitLine: { lineStyle: { color: PRINT_GRID } },
  });
  return {
    backgroundColor: '#ffffff',
    textStyle: { color: PRINT_TEXT },
    title: { text: title, left: 'center', top: 6, textStyle: { color: PRINT_TEXT, fontSize: 14, fontWeight: 600 } },
    legend: asList(option.legend).map(() => ({ textStyle: { color: PRINT_TEXT }, top: TITLE_SPACE - 4 })),
    grid: asList(option.grid).map((g) => ({ top: (typeof g.top === 'number' ? g.top : 40) + TITLE_SPACE })),
    xAxis: asList(option.xAxis).map(axis),
    yAxis: asList(option.yAxis).map(axis),
  };
}

/** The chart as a PNG at the export resolution, redrawn off screen in the print look with its title. */
export async function exportPng(chart: ChartInstance, chartId: string, dpi: number, title = ''): Promise<void> {
  const width = chart.getWidth();
  const height = chart.getHeight() + TITLE_SPACE;
  const box = document.createElement('div');
  const copy = echarts.init(box, undefined, { renderer: 'canvas', width, height });
  try {
    const { option } = inLightTheme(chart.getOption() as Record<string, unknown>);
    copy.setOption({ ...option, animation: false, brush: undefined, toolbox: undefined });
    copy.setOption(printLook(option, title));
    const url = copy.getDataURL({ type: 'png', pixelRatio: dpi / SCREEN_DPI, backgroundColor: '#ffffff' });
    saveBlob(await dataUrlBlob(url), exportFileName(chartId, 'png'));
  } finally {
    copy.dispose();
  }
}

export function exportSvg(option: ChartOption, size: { width: number; height: number }, chartId: string): void {
  const vector = echarts.init(null, undefined, { renderer: 'svg', ssr: true, width: size.width, height: size.height });
  try {
    const light = inLightTheme(option as Record<string, unknown>);
    vector.setOption({ ...light.option, animation: false, backgroundColor: light.background });
    const text = vector.renderToSVGString();
    saveBlob(new Blob([text], { type: 'image/svg+xml' }), exportFileName(chartId, 'svg'));
  } finally {
    vector.dispose();
  }
}
