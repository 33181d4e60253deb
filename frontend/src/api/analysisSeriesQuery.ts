// The project's analysis-series catalogue, shared by the statistics pages and the map popups.
import { useQuery } from '@tanstack/react-query';

import { projectsApi } from './projects';
import { queryKeys } from './queries';

export function useAnalysisSeries(projectId: string, enabled: boolean) {
  return useQuery({
    queryKey: queryKeys.analysisSeries(projectId),
    queryFn: () => projectsApi.getAnalysisSeries(projectId),
    enabled,
    retry: false,
    staleTime: 30_000,
  });
}
