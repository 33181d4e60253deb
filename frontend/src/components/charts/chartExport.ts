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

export async function exportPng(chart: ChartInstance, chartId: string, dpi: number): Promise<void> {
  const url = chart.getDataURL({ type: 'png', pixelRatio: dpi / SCREEN_DPI, backgroundColor: exportBackground() });
  saveBlob(await dataUrlBlob(url), exportFileName(chartId, 'png'));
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
