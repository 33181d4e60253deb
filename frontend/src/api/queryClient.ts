import { QueryClient } from '@tanstack/react-query';

import { ApiError } from './client';

/** The route is not there (a part of the back end this build does not have yet). */
export const isMissingRoute = (error: unknown): boolean => error instanceof ApiError && error.status === 404;

interface QueryState<T> {
  state: { error: unknown; data: T | undefined };
}

/**
 * Options for a query that is polled or asked again on every visit: once its route answers
 * 404 it is not asked again, by timer or on mount, until the cache forgets it (the view is
 * opened anew) or it is refreshed on purpose.
 */
export function untilMissing<T>(interval?: number | ((data: T | undefined) => number | false)) {
  return {
    retry: false,
    refetchOnMount: (query: QueryState<T>) => !isMissingRoute(query.state.error),
    refetchInterval: (query: QueryState<T>) => {
      if (isMissingRoute(query.state.error) || interval === undefined) return false;
      return typeof interval === 'function' ? interval(query.state.data) : interval;
    },
  } as const;
}

/** The shared query cache: one retry for failed queries (none for a missing route), answers fresh for 30 s. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { refetchOnWindowFocus: false, retry: (failures, error) => failures < 1 && !isMissingRoute(error), staleTime: 30_000 },
      mutations: { retry: false },
    },
  });
}
