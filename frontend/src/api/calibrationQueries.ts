// Query hooks of the calibration views: the project's calibrations, its pairs, parameters
// and observed data, and one calibration's evaluations.
import { useQuery } from '@tanstack/react-query';

import { calibrationApi } from './calibration';
import { queryKeys } from './queries';
import { pollUnlessFailed } from './queryClient';
import type { CalibrationSession } from './types';

const LIVE = ['running', 'starting', 'initializing', 'stopping'];

export const calibrationKeys = {
  sessions: (projectId: string) => ['calibration-sessions', projectId] as const,
  pairs: (projectId: string) => ['calibration-pairs', projectId] as const,
  parameters: (projectId: string) => ['calibration-parameters', projectId] as const,
  observed: (projectId: string, pairId: string | undefined) => ['calibration-observed', projectId, pairId ?? ''] as const,
  history: (id: string) => ['calibration-history', id] as const,
  sensitivityProgress: (projectId: string) => ['sensitivity-progress', projectId] as const,
  /** Names no project: the machine's cores and the run limit, read again whenever the settings are. */
  capacity: [...queryKeys.settings, 'run-capacity'] as const,
};

/** The run limit and the machine's cores, for the launchers' hint; read again after 30 s. */
export function useRunCapacity() {
  return useQuery({ queryKey: calibrationKeys.capacity, queryFn: () => calibrationApi.runCapacity(), staleTime: 30_000, retry: false });
}

/** The project's calibrations, newest first: read every 4 s while one is live, else every 15 s. */
export function useCalibrationSessions(projectId: string) {
  return useQuery({
    queryKey: calibrationKeys.sessions(projectId),
    queryFn: () => calibrationApi.listProjectSessions(projectId),
    staleTime: 10_000,
    ...pollUnlessFailed<CalibrationSession[]>((data) => ((data ?? []).some((s) => LIVE.includes(s.status ?? '')) ? 4000 : 15_000)),
  });
}

/** The observed/simulated pairs; one answer serves for 30 s. */
export function useCalibrationPairs(projectId: string, enabled = true) {
  return useQuery({
    queryKey: calibrationKeys.pairs(projectId),
    queryFn: () => calibrationApi.listCalibrationPairs(projectId),
    enabled,
    staleTime: 30_000,
    retry: false,
  });
}

export function useCalibrationParameters(projectId: string) {
  return useQuery({ queryKey: calibrationKeys.parameters(projectId), queryFn: () => calibrationApi.listProjectParameters(projectId), staleTime: 30_000 });
}

export interface ObservedQuery {
  calibration_pair_id?: string;
  observed_file?: string;
  observed_variable?: string;
  subbasin_id?: string | number;
}

/** The observed-data summary for the chosen pair; asked only once a pair is known. */
export function useObservedData(projectId: string, query: ObservedQuery | undefined) {
  return useQuery({
    queryKey: calibrationKeys.observed(projectId, query?.calibration_pair_id),
    queryFn: () => calibrationApi.previewObservedData(projectId, query ?? {}),
    enabled: query !== undefined,
    staleTime: 30_000,
  });
}

/** One calibration's evaluations, read again every 2 s while it is shown. */
export function useCalibrationHistory(id: string | undefined) {
  return useQuery({
    queryKey: calibrationKeys.history(id ?? ''),
    queryFn: () => calibrationApi.getHistory(id!),
    enabled: Boolean(id),
    refetchInterval: 2000,
    retry: false,
  });
}

/** How far the project's running analysis is, read every second while `running`. */
export function useSensitivityProgress(projectId: string, running: boolean) {
  return useQuery({
    queryKey: calibrationKeys.sensitivityProgress(projectId),
    queryFn: () => calibrationApi.sensitivityProgress(projectId),
    enabled: running,
    retry: false,
    refetchInterval: running ? 1000 : false,
  });
}
