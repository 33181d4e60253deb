// One ECharts chart in a box of the given height: made once, given each new option whole,
// resized with its box and disposed with it. Only the chart kinds the views draw are loaded.
import { BarChart, CustomChart, HeatmapChart, LineChart, ScatterChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TooltipComponent, VisualMapComponent } from 'echarts/components';
import * as echarts from 'echarts/core';
import { CanvasRenderer, SVGRenderer } from 'echarts/renderers';
import { useEffect, useMemo, useRef } from 'react';

import { useChartColorsKey } from '../../theme/chartColors';
import { type ChartPalette, chartPalette } from './chartStyle';

echarts.use([
  BarChart,
  CustomChart,
  HeatmapChart,
  LineChart,
  ScatterChart,
  GridComponent,
  LegendComponent,
  TooltipComponent,
  VisualMapComponent,
  CanvasRenderer,
  SVGRenderer,
]);

export type ChartOption = echarts.EChartsCoreOption;

/** The chart colours of the current theme; a new object whenever they may have changed. */
export function useChartPalette(): ChartPalette {
  const key = useChartColorsKey();
  return useMemo(() => chartPalette(), [key]);
}

export interface EChartProps {
  option: ChartOption;
  height: number;
  /** SVG keeps text crisp and readable; a canvas suits many thousands of marks. */
  renderer?: 'svg' | 'canvas';
  label: string;
  testId?: string;
}

export function EChart({ option, height, renderer = 'svg', label, testId }: EChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<echarts.ECharts | null>(null);

  useEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    const instance = echarts.init(element, undefined, { renderer });
    chart.current = instance;
    const observer = new ResizeObserver(() => instance.resize());
    observer.observe(element);
    return () => {
      observer.disconnect();
      instance.dispose();
      chart.current = null;
    };
  }, [renderer]);

  useEffect(() => {
    chart.current?.setOption(option, { notMerge: true });
  }, [option, renderer]);

  return (
    <div role="figure" aria-label={label} data-testid={testId}>
      <div ref={box} className="echart" style={{ height, width: '100%' }} />
    </div>
  );
}
