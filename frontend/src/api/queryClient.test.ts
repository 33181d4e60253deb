import { describe, expect, it } from 'vitest';

import { ApiError } from './client';
import { createQueryClient, FAILED_POLL_INTERVAL, pollUnlessFailed } from './queryClient';

const state = <T,>(data: T | undefined, error: unknown = null) => ({ state: { data, error } });
const notFound = new ApiError('The Tolvane API answered 404', 404, { detail: 'Project not found' }, 'Project not found');

describe('a polled query', () => {
  const live = (data: string[] | undefined) => (data?.includes('running') ? 4000 : false);

  it.each([
    ['polls at its own pace while it answers', state(['running']), 4000],
    ['stops when nothing will change', state(['done']), false],
    ['waits a minute after a refusal instead of stopping for good', state(['running'], notFound), FAILED_POLL_INTERVAL],
    ['waits a minute after the server could not be reached', state(['running'], new ApiError('offline', 0, undefined)), FAILED_POLL_INTERVAL],
  ])('%s', (_, query, interval) => {
    expect(pollUnlessFailed(live).refetchInterval(query)).toBe(interval);
  });

  it('is not retried at once, and a query with no interval is not polled', () => {
    const options = pollUnlessFailed();
    expect(options.retry).toBe(false);
    expect(options.refetchInterval(state(undefined, notFound))).toBe(false);
  });
});

describe('the shared cache', () => {
  const retry = createQueryClient().getDefaultOptions().queries?.retry as (failures: number, error: unknown) => boolean;

  it.each([
    ['a refusal, which would be answered the same', notFound, false],
    ['a server error', new ApiError('The Tolvane API answered 500', 500, undefined), true],
    ['an unreachable server', new ApiError('offline', 0, undefined), true],
  ])('retries %s: %s', (_, error, again) => {
    expect(retry(0, error)).toBe(again);
    expect(retry(1, error)).toBe(false);
  });
});
