// The run staleness the Run page and the report panel both show: the newest model file saved
// after the last completed run, read from the model files' times.
import { useQuery } from '@tanstack/react-query';

import { modelsApi } from '../../api/models';
import { queryKeys } from '../../api/queries';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { type StaleResults, staleResults } from './staleResults';

export const modelFileTimesKey = queryKeys.modelFileTimes;

/** Null while a run goes on, before the file times are known, or when the results are current. */
export function useStaleResults(projectId: string): StaleResults | null {
  const run = useProjectRun();
  const files = useQuery({ queryKey: modelFileTimesKey(projectId, run.runs.length), queryFn: () => modelsApi.listFiles(projectId), staleTime: 5_000, retry: false });
  return run.inProgress ? null : staleResults(Array.isArray(files.data) ? files.data : [], run.runs);
}
