// Query hooks over the client; views fetch server data through these.
import { useQuery } from '@tanstack/react-query';

import { serviceApi } from './client';

export const queryKeys = {
  health: ['health'] as const,
};

export function useHealth() {
  return useQuery({ queryKey: queryKeys.health, queryFn: ({ signal }) => serviceApi.health(signal) });
}
