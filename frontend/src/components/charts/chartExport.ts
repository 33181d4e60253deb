// Saving a chart as an image: a PNG of the chart on screen at the export resolution, or an
// SVG drawn afresh from the same option by a vector renderer.
import * as echarts from 'echarts/core';

import { saveBlob } from '../../api/reporting';
import { themeColors } from '../../theme/chartColors';
import { plainColor } from './chartStyle';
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

function exportBackground(): string {
  return plainColor(themeColors().exportBackground, '#ffffff');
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
    const option = chart.getOption() as Record<string, unknown>;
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
    vector.setOption({ ...option, animation: false, backgroundColor: exportBackground() });
    const text = vector.renderToSVGString();
    saveBlob(new Blob([text], { type: 'image/svg+xml' }), exportFileName(chartId, 'svg'));
  } finally {
    vector.dispose();
  }
}
