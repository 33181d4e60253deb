import { QueryClient } from '@tanstack/react-query';

import { ApiError } from './client';

/** An answer the server gives again when asked again: a refusal (4xx), not a failure to answer. */
const isRefusal = (error: unknown): boolean => error instanceof ApiError && error.status >= 400 && error.status < 500;

/** How long a polled query that failed waits before it is asked again. */
export const FAILED_POLL_INTERVAL = 60_000;

interface QueryState<T> {
  state: { error: unknown; data: T | undefined };
}

/**
 * Options for a query that is polled: it is not retried at once, and once it failed it is
 * asked again no more than once a minute, so that a server that refuses (a removed project)
 * or is down is not asked on every tick, while a list that failed once still comes back.
 */
export function pollUnlessFailed<T>(interval?: number | ((data: T | undefined) => number | false)) {
  return {
    retry: false,
    refetchInterval: (query: QueryState<T>) => {
      if (interval === undefined) return false;
      const next = typeof interval === 'function' ? interval(query.state.data) : interval;
      if (next === false || !query.state.error) return next;
      return Math.max(next, FAILED_POLL_INTERVAL);
    },
  } as const;
}

/** The shared query cache: one retry for a failed query (none for a refusal), answers fresh for 30 s. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { refetchOnWindowFocus: false, retry: (failures, error) => failures < 1 && !isRefusal(error), staleTime: 30_000 },
      mutations: { retry: false },
    },
  });
}
