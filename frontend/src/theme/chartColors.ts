// Chart colours as the page's custom properties hold them, for ECharts and friends.
import { useAppearance } from './AppearanceProvider';
import { usePaintCount } from './paintSignal';
import { useTheme } from './ThemeProvider';

function property(name: string): string {
  if (typeof document === 'undefined') return '';
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

const first = (...names: string[]) => names.map(property).find((v) => v !== '') ?? '';

export interface ChartColors {
  series(index: number): string;
  observed: string;
  tick: string;
  grid: string;
  reference: string;
  tooltipBackground: string;
  tooltipBorder: string;
  tooltipLabel: string;
  exportBackground: string;
}

export function themeColors(): ChartColors {
  const present = [1, 2, 3, 4, 5].map((i) => property(`--chart-${i}`)).filter((v) => v !== '');
  return {
    series: (index) => (present.length > 0 ? present[index % present.length]! : first(`--chart-${(index % 5) + 1}`, '--primary')),
    observed: first('--chart-observed', '--foreground'),
    tick: first('--chart-tick', '--muted-foreground'),
    grid: first('--chart-grid', '--border'),
    reference: first('--chart-reference', '--muted-foreground'),
    tooltipBackground: first('--chart-tooltip-bg', '--popover'),
    tooltipBorder: first('--chart-tooltip-border', '--border'),
    tooltipLabel: first('--chart-tooltip-label', '--foreground'),
    exportBackground: first('--chart-export-bg', '--background'),
  };
}

/**
 * "{mode}:{appearance version}:{paint count}": a key that changes whenever the chart colours
 * may have, once the page already shows them (so that reading them then gives the new ones).
 */
export function useChartColorsKey(): string {
  const { theme } = useTheme();
  const { version } = useAppearance();
  const painted = usePaintCount();
  return `${theme ?? 'none'}:${version}:${painted}`;
}
