// The look every results chart is drawn with: the theme's colours, the chart style and the
// project's date formats. Shared by the results views and the data file view.
import { useMemo, useRef } from 'react';

import { useEffectivePreferences } from '../../../api/queries';
import { type DateFormats, readDateFormats } from '../../../components/charts/chartFormat';
import { sixColours } from '../../../components/charts/chartPrefs';
import type { ChartPalette } from '../../../components/charts/chartStyle';
import { useChartPalette } from '../../../components/charts/EChart';
import { useChartStyle } from '../../../components/charts/useChartStyle';
import type { ChartContext } from './common';

/** The theme's chart colours, the same object for as long as the colours stay the same. */
function useSteadyPalette(): ChartPalette {
  const palette = useChartPalette();
  const { series, ...fixed } = palette;
  const key = JSON.stringify({ ...fixed, series: sixColours(palette) });
  const steady = useRef({ key, palette });
  if (steady.current.key !== key) steady.current = { key, palette };
  return steady.current.palette;
}

export function useChartContext(projectId: string): ChartContext {
  const { preferences } = useEffectivePreferences(projectId);
  const chartStyle = useChartStyle();
  const palette = useSteadyPalette();
  const formatsText = JSON.stringify(readDateFormats(preferences));
  const formats = useMemo(() => JSON.parse(formatsText) as DateFormats, [formatsText]);
  return useMemo(() => ({ palette, style: chartStyle.style, formats }), [palette, chartStyle.style, formats]);
}
