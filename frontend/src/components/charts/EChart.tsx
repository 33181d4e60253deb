// One ECharts chart in a box of the given height: made once, given each new option whole,
// resized with its box and disposed with it. Only the chart kinds the views draw are loaded.
// Views that listen to the chart (zoom, timings, export) get it through onReady.
import { BarChart, CustomChart, HeatmapChart, LineChart, ScatterChart } from 'echarts/charts';
import { BrushComponent, DatasetComponent, GridComponent, LegendComponent, MarkLineComponent, TitleComponent, TooltipComponent, VisualMapComponent } from 'echarts/components';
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
  BrushComponent,
  DatasetComponent,
  GridComponent,
  LegendComponent,
  MarkLineComponent,
  TooltipComponent,
  VisualMapComponent,
  CanvasRenderer,
  TitleComponent,
  SVGRenderer,
]);

export type ChartOption = echarts.EChartsCoreOption;
export type ChartInstance = echarts.ECharts;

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
  /** The chart once it is made, and null when it is gone. */
  onReady?: (chart: ChartInstance | null) => void;
  /** Called after each new option has been handed to the chart. */
  onUpdate?: (chart: ChartInstance) => void;
}

export function EChart({ option, height, renderer = 'svg', label, testId, onReady, onUpdate }: EChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const chart = useRef<echarts.ECharts | null>(null);
  const ready = useRef(onReady);
  ready.current = onReady;
  const update = useRef(onUpdate);
  update.current = onUpdate;

  useEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    const instance = echarts.init(element, undefined, { renderer });
    chart.current = instance;
    ready.current?.(instance);
    const observer = new ResizeObserver(() => instance.resize());
    observer.observe(element);
    return () => {
      observer.disconnect();
      ready.current?.(null);
      instance.dispose();
      chart.current = null;
    };
  }, [renderer]);

  useEffect(() => {
    const instance = chart.current;
    if (!instance) return;
    instance.setOption(option, { notMerge: true });
    update.current?.(instance);
  }, [option, renderer]);

  return (
    <div role="figure" aria-label={label} data-testid={testId}>
      <div ref={box} className="echart" style={{ height, width: '100%' }} />
    </div>
  );
}
