// The run staleness the Run page and the report panel both show: the files the model reads
// saved after the last completed run, as the server finds them.
import { useQuery } from '@tanstack/react-query';

import { modelsApi } from '../../api/models';
import { queryKeys } from '../../api/queries';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { type StaleResults, staleFromRunState } from './staleResults';

export const modelFileTimesKey = queryKeys.modelFileTimes;

/** The server's answer, asked again after each run and each model write. */
export function useModelRunState(projectId: string) {
  const run = useProjectRun();
  return useQuery({ queryKey: modelFileTimesKey(projectId, run.runs.length), queryFn: () => modelsApi.runState(projectId), staleTime: 5_000, retry: false });
}

/** Null while a run goes on, before the server has answered, or when the results are current. */
export function useStaleResults(projectId: string): StaleResults | null {
  const run = useProjectRun();
  const state = useModelRunState(projectId);
  return run.inProgress ? null : staleFromRunState(state.data);
}
