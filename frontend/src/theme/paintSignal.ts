// A count raised each time new colours reach the page (the mode's class on the root element,
// a new appearance stylesheet). Charts read the page's colours when they draw, so they
// listen to this rather than to the theme state, which changes one render before the paint.
import { useSyncExternalStore } from 'react';

let painted = 0;
const listeners = new Set<() => void>();

export function announcePaint(): void {
  painted += 1;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The paint count: a new value once the page shows other colours. */
export function usePaintCount(): number {
  return useSyncExternalStore(subscribe, () => painted);
}
