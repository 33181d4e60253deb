import { http } from './client';

const post = (path: string) => (body: unknown) => http.post<unknown>(`/api/statistics/${path}`, body);

export const statisticsApi = {
  frequencyAnalysis: post('frequency-analysis'),
  extractPeaks: post('extract-peaks'),
  trendAnalysis: post('trend-analysis'),
  uncertaintyBootstrap: post('uncertainty/bootstrap'),
  uncertaintyModelBootstrap: post('uncertainty/model-bootstrap'),
  uncertaintyGlue: post('uncertainty/glue'),
  glueFromCalibration: post('uncertainty/glue-from-calibration'),
  parameterUncertainty: post('uncertainty/parameter-uncertainty'),
  ensemblePredictionIntervals: post('uncertainty/ensemble-prediction-intervals'),
  performanceSummary: post('performance-summary'),
  descriptiveStats: post('descriptive-stats'),
};
