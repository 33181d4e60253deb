// The results page's requests, cached per project. Every key has the project id second, so
// that the end of a run can refresh all of them at once.
import { useQueries, useQuery } from '@tanstack/react-query';

import { executionApi } from '../../api/execution';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import { type CatalogueSeries, type HydrographSeries, type MetricsAnswer, resultsApi } from '../../api/results';
import { isRecord } from '../../lib/storage';
import { outputKind, readOutputTable, runPrefixOf } from './outputTables';

export const resultKeys = {
  hydrographs: queryKeys.hydrographs,
  executions: queryKeys.executions,
  periods: queryKeys.evaluationPeriods,
  metrics: (id: string, period: string, hasPeriods: boolean) => ['performance-metrics', id, period, hasPeriods] as const,
  allMetrics: (id: string) => ['performance-metrics', id] as const,
  runHistory: queryKeys.runHistory,
  files: (id: string) => ['output-files', id] as const,
  integrity: (id: string) => ['output-integrity', id] as const,
  catalogue: (id: string) => ['series-catalog', id] as const,
  outputOptions: queryKeys.outputOptions,
  flowDuration: (id: string, pairId: string | null) => ['flow-duration', id, pairId] as const,
  residuals: (id: string, pairId: string | null) => ['residuals', id, pairId] as const,
  waterBalance: (id: string) => ['water-balance', id] as const,
  monthlyBias: (id: string, pairId: string | null) => ['monthly-bias', id, pairId] as const,
  allMonthlyBias: (id: string) => ['monthly-bias', id] as const,
  checks: (id: string) => ['results-checks', id] as const,
  outputTable: (id: string, filename: string, modified: string | null) => ['output-table', id, filename, modified] as const,
};

/** Marks the moment the hydrographs arrived, for the chart's timings. */
export const HYDROGRAPHS_MARK = 'results:hydrographs-answer';

export function useHydrographs(projectId: string) {
  return useQuery({
    queryKey: resultKeys.hydrographs(projectId),
    queryFn: async () => {
      const answer = await resultsApi.getHydrographs(projectId);
      performance.mark(HYDROGRAPHS_MARK);
      return Array.isArray(answer) ? (answer as HydrographSeries[]) : [];
    },
    // Comparing a long run's answer with the last one, value by value, costs more than it saves.
    structuralSharing: false,
  });
}

export interface RunRecord {
  status?: string;
  completed_at?: string | null;
  started_at?: string | null;
  created_at?: string | null;
}

function runsOf(answer: unknown): RunRecord[] {
  if (Array.isArray(answer)) return answer.filter(isRecord) as RunRecord[];
  if (isRecord(answer) && Array.isArray(answer.executions)) return answer.executions.filter(isRecord) as RunRecord[];
  return [];
}

/** The project's runs, newest first (the order the run list answers in). */
export function useRunList(projectId: string) {
  return useQuery({
    queryKey: resultKeys.executions(projectId),
    queryFn: () => executionApi.getProjectExecutions(projectId),
    select: runsOf,
    staleTime: 15_000,
    retry: false,
  });
}

export function useEvaluationPeriods(projectId: string) {
  return useQuery({ queryKey: resultKeys.periods(projectId), queryFn: () => resultsApi.getEvaluationPeriods(projectId), select: (a) => a.periods ?? [] });
}

/** The metrics of one period ("all" for the whole run); the period is sent only when the model declares periods. */
export function useMetrics(projectId: string, period: string, hasPeriods: boolean, enabled = true) {
  return useQuery<MetricsAnswer>({
    queryKey: resultKeys.metrics(projectId, period, hasPeriods),
    queryFn: () => resultsApi.getMetrics(projectId, undefined, hasPeriods && period !== 'all' ? period : undefined),
    enabled,
  });
}

export function useRunHistory(projectId: string) {
  return useQuery({ queryKey: resultKeys.runHistory(projectId), queryFn: () => resultsApi.getRunHistory(projectId, 10), retry: false });
}

export function useOutputFiles(projectId: string) {
  return useQuery({ queryKey: resultKeys.files(projectId), queryFn: () => resultsApi.listOutputFiles(projectId) });
}

export function useIntegrity(projectId: string) {
  return useQuery({ queryKey: resultKeys.integrity(projectId), queryFn: () => resultsApi.getIntegrity(projectId) });
}

/**
 * The series catalogue. Its series are those of the hydrograph list (as large as that
 * answer), so it is asked for only when that list is empty.
 */
export function useSeriesCatalogue(projectId: string, enabled: boolean) {
  return useQuery({ queryKey: resultKeys.catalogue(projectId), queryFn: () => resultsApi.getSeriesCatalog(projectId), enabled, retry: false });
}

export function useOutputCoverage(projectId: string) {
  return useQuery({
    queryKey: resultKeys.outputOptions(projectId),
    queryFn: () => projectsApi.getOutputOptions(projectId),
    select: (answer): Record<string, string> => {
      const coverage = isRecord(answer) ? answer.coverage : undefined;
      return isRecord(coverage) ? (Object.fromEntries(Object.entries(coverage).filter(([, v]) => typeof v === 'string')) as Record<string, string>) : {};
    },
    retry: false,
  });
}

export function useFlowDuration(projectId: string, pairId: string | null, enabled = true) {
  return useQuery({ queryKey: resultKeys.flowDuration(projectId, pairId), queryFn: () => resultsApi.getFlowDurationCurve(projectId, pairId ?? undefined), enabled });
}

export function useResiduals(projectId: string, pairId: string | null, enabled = true) {
  return useQuery({ queryKey: resultKeys.residuals(projectId, pairId), queryFn: () => resultsApi.getResiduals(projectId, pairId ?? undefined), retry: false, enabled });
}

export function useWaterBalance(projectId: string, enabled = true) {
  return useQuery({ queryKey: resultKeys.waterBalance(projectId), queryFn: () => resultsApi.getWaterBalance(projectId), retry: false, enabled });
}

export function useMonthlyBias(projectId: string, pairId: string | null, enabled: boolean) {
  return useQuery({
    queryKey: resultKeys.monthlyBias(projectId, pairId),
    queryFn: () => resultsApi.getMonthlyBias(projectId, pairId ?? undefined),
    enabled,
    retry: false,
  });
}

export interface OutputTables {
  series: CatalogueSeries[];
  pending: boolean;
  error: unknown;
}

/** Kept outside the hook: a steady function lets the query cache keep the joined list while the answers stand. */
function joinTables(answers: readonly { data?: CatalogueSeries[] | undefined; isPending: boolean; error: unknown }[]) {
  return {
    series: answers.flatMap((a) => a.data ?? []),
    pending: answers.some((a) => a.isPending),
    error: answers.find((a) => a.error)?.error ?? null,
  };
}

/**
 * The series of the run's watershed storage, forcing functions and custom output files,
 * read from the files themselves; only asked for while a chart needs them.
 */
export function useOutputTables(projectId: string, enabled: boolean): OutputTables {
  const files = useOutputFiles(projectId);
  const list = enabled && Array.isArray(files.data) ? files.data : [];
  const prefix = runPrefixOf(list.map((f) => f.filename));
  const wanted = list.filter((f) => outputKind(f.filename) !== undefined);
  const tables = useQueries({
    queries: wanted.map((f) => ({
      queryKey: resultKeys.outputTable(projectId, f.filename, f.modified),
      queryFn: async () => readOutputTable(f.filename, (await resultsApi.getOutputFile(projectId, f.filename)).content, prefix),
      staleTime: Infinity,
      retry: false,
      structuralSharing: false,
    })),
    combine: joinTables,
  });
  const pending = enabled && (files.isPending || tables.pending);
  const error = files.error ?? tables.error;
  return { series: tables.series, pending, error };
}
