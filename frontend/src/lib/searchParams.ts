// Query parameters changed from the address as it is now. The router renders a navigation in
// a transition, and its own setter hands an update the parameters of the last render: a
// second change made before that render (a tab clicked right after a series was chosen)
// would start from the old address and undo the first.
import { useCallback } from 'react';
import { useSearchParams, type NavigateOptions } from 'react-router';

export type SearchParamsUpdate = (current: URLSearchParams) => URLSearchParams;

export function useUpdateSearchParams(): (update: SearchParamsUpdate, options?: NavigateOptions) => void {
  const [, setParams] = useSearchParams();
  return useCallback(
    (update: SearchParamsUpdate, options?: NavigateOptions) => setParams(update(new URLSearchParams(window.location.search)), options),
    [setParams],
  );
}
