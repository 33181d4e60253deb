// The page's chart colours turned into the plain colour texts ECharts can mix (it does not
// read oklch()), and the axis, legend and tooltip styling every chart shares.
import { formatHex, formatRgb, parse } from 'culori';

import { type ChartColors, themeColors } from '../../theme/chartColors';

/** The colour as "#rrggbb" (or rgba() when it is translucent); the fallback when unreadable. */
export function plainColor(css: string, fallback: string): string {
  const parsed = css ? parse(css) : undefined;
  if (!parsed) return fallback;
  return parsed.alpha !== undefined && parsed.alpha < 1 ? formatRgb(parsed) : formatHex(parsed);
}

/** The theme's chart colours as plain colour texts; exports pick their own background. */
export type ChartPalette = Omit<ChartColors, 'exportBackground'>;

export function chartPalette(colors: ChartColors = themeColors()): ChartPalette {
  return {
    series: (index) => plainColor(colors.series(index), '#2a78d6'),
    observed: plainColor(colors.observed, '#222222'),
    tick: plainColor(colors.tick, '#777777'),
    grid: plainColor(colors.grid, '#e5e5e5'),
    reference: plainColor(colors.reference, '#888888'),
    tooltipBackground: plainColor(colors.tooltipBackground, '#ffffff'),
    tooltipBorder: plainColor(colors.tooltipBorder, '#dddddd'),
    tooltipLabel: plainColor(colors.tooltipLabel, '#222222'),
  };
}

/** A value or category axis in the page's colours. */
export function axisStyle(palette: ChartPalette, name?: string) {
  return {
    name,
    nameLocation: 'middle' as const,
    nameGap: 30,
    nameTextStyle: { color: palette.tick },
    axisLine: { lineStyle: { color: palette.grid } },
    axisTick: { lineStyle: { color: palette.grid } },
    axisLabel: { color: palette.tick },
    splitLine: { lineStyle: { color: palette.grid } },
  };
}

/** The legend, tooltip and text colours shared by every chart. */
export function baseOption(palette: ChartPalette) {
  return {
    animation: false,
    textStyle: { color: palette.tick },
    legend: { top: 0, textStyle: { color: palette.tick }, icon: 'roundRect' },
    tooltip: {
      backgroundColor: palette.tooltipBackground,
      borderColor: palette.tooltipBorder,
      textStyle: { color: palette.tooltipLabel },
    },
    grid: { left: 56, right: 20, top: 36, bottom: 44, containLabel: false },
  };
}
