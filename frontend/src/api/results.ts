import { http } from './client';

const base = (id: string) => `/api/results/${id}`;

export const resultsApi = {
  getHydrographs: (id: string) => http.get<unknown>(`${base(id)}/hydrographs`),
  getDiagnostics: (id: string) => http.get<unknown>(`${base(id)}/diagnostics`),
  getMetrics: (id: string, executionId?: string, period?: string) =>
    http.get<unknown>(`${base(id)}/metrics`, { query: { execution_id: executionId, period } }),
  getEvaluationPeriods: (id: string) => http.get<unknown>(`${base(id)}/evaluation-periods`),
  getRunHistory: (id: string, limit = 10) => http.get<unknown>(`${base(id)}/run-history`, { query: { limit } }),
  updatePairOverride: (id: string, body: unknown, period?: string) =>
    http.put<unknown>(`${base(id)}/pair-overrides`, body, { query: { period } }),
  getWaterBalance: (id: string) => http.get<unknown>(`${base(id)}/water-balance`),
  getMonthlyBias: (id: string, pairId?: string) => http.get<unknown>(`${base(id)}/monthly-bias`, { query: { pair_id: pairId } }),
  getFlowDurationCurve: (id: string, variable?: string, nPoints?: number) =>
    http.get<unknown>(`${base(id)}/flow-duration`, { query: { variable, n_points: nPoints } }),
  getResiduals: (id: string, variable?: string) => http.get<unknown>(`${base(id)}/residuals`, { query: { variable } }),
  listOutputFiles: (id: string) => http.get<unknown>(`${base(id)}/files`),
  getIntegrity: (id: string) => http.get<unknown>(`${base(id)}/integrity`),
  getSeriesCatalog: (id: string) => http.get<unknown>(`${base(id)}/series-catalog`),
  getOutputFile: (id: string, filename: string) => http.get<unknown>(`${base(id)}/files/${filename}`),
};
