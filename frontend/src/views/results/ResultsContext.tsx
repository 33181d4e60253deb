// What every view of the results page shares: the project, the page's state, the chart
// style and formats, and the file preview.
import { createContext, useContext } from 'react';

import type { EvaluationPeriod } from '../../api/results';
import type { ChartStyleSettings } from '../../components/charts/useChartStyle';
import type { ChartContext } from './charts/common';
import type { ChartTypeId, ResultsViewState, ViewStateUpdate } from './viewState';

export interface ResultsPageValue {
  projectId: string;
  state: ResultsViewState;
  update(change: ViewStateUpdate): void;
  chart: ChartContext;
  chartStyle: ChartStyleSettings;
  exportDpi: number;
  chartType: ChartTypeId;
  /** The model's evaluation periods, and whether they have been read (or failed to be). */
  periods: readonly EvaluationPeriod[];
  periodsReady: boolean;
  /** Opens an output file in the preview dialog. */
  openFile(filename: string): void;
  runPath: string;
  /** The subbasin of the gauge the model was calibrated on; null without one, undefined until known. */
  calibratedGauge: string | null | undefined;
}

export const ResultsPageContext = createContext<ResultsPageValue | null>(null);

export function useResultsPage(): ResultsPageValue {
  const value = useContext(ResultsPageContext);
  if (!value) throw new Error('useResultsPage must be used within the results page');
  return value;
}
