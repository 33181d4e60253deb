// Which series an analysis reads, and the name it goes by in the heading, the chart legend,
// the results and the downloaded files.
import { createContext, useContext } from 'react';

import { slug } from '../../lib/slug';
import type { Analysis } from './analyses';
import type { StatisticsPrefs } from './prefs';
import type { AnalysisPair, DataSource } from './source';

/** The series choice of a pair: one of its series, or both for the fit analyses. */
export type SeriesChoice = 'observed' | 'simulated' | 'both';

/** A fit analysis compares the two series of a pair rather than reading one of them. */
export function readsBothSeries(analysis: Analysis, pair: AnalysisPair | undefined, prefs: StatisticsPrefs): boolean {
  if (!pair) return false;
  if (analysis.requirement === 'pair') return true;
  return analysis.id === 'uncertainty' && prefs.uncertainty.mode === 'model-bootstrap';
}

/** The name of what the analysis reads: the pair for a fit analysis, else the one series. */
export function analysedName(source: DataSource, pair: AnalysisPair | undefined, both: boolean): string {
  return both && pair ? pair.label : source.label;
}

/** A download's name: the panel's export name followed by the analysed series. */
export function exportFileName(exportName: string, series: string | undefined): string {
  const tail = series ? slug(series) : '';
  return tail ? `${exportName}-${tail}` : exportName;
}

/** The answer as downloaded: the analysed series first, then the answer's own fields. */
export function answerWithSeries(answer: unknown, series: string | undefined): unknown {
  if (!series) return answer;
  if (answer !== null && typeof answer === 'object' && !Array.isArray(answer)) return { series, ...(answer as Record<string, unknown>) };
  return { series, answer };
}

/** The legend name of extremes drawn on a return-level chart. */
export const extremesName = (series: string | undefined) => (series ? `Extremes of ${series}` : 'Extremes');

/** The legend name of a tested series: the aggregation, of the analysed series. */
export const testedName = (aggregationName: string, series: string | undefined) => (series ? `${aggregationName} of ${series}` : aggregationName);

/** The name of the series the page's panels analyse; empty outside the Statistics page. */
export const AnalysedSeries = createContext<string>('');
export const useAnalysedSeries = () => useContext(AnalysedSeries) || undefined;
