import { type ComponentType, lazy } from 'react';

// The interface's code and styles come from Tolvane's own server: a view whose module or
// stylesheet could not be fetched failed because the server went away, and loads once it is
// back. React keeps a failed lazy component failed, so Try again makes the failed views anew.

/** Vite's words for a module or stylesheet of the interface it could not fetch. */
const LOAD_FAILURES = ['Failed to fetch dynamically imported module', 'Importing a module script failed', 'error loading dynamically imported module', 'Unable to preload CSS'];

export function isLoadFailure(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  return LOAD_FAILURES.some((text) => message.includes(text));
}

// Vite fetches a view's stylesheet once: one that failed is asked for again by the next try.
const failedStyles = new Set<string>();
const CSS_FAILURE = /Unable to preload CSS for (\S+)/;
if (typeof window !== 'undefined') {
  window.addEventListener('vite:preloadError', (event) => {
    const reason = (event as Event & { payload?: unknown }).payload;
    const href = reason instanceof Error ? CSS_FAILURE.exec(reason.message)?.[1] : undefined;
    if (href) failedStyles.add(href);
  });
}

function loadStyle(href: string): Promise<void> {
  for (const old of document.querySelectorAll(`link[rel="stylesheet"]`)) if (old.getAttribute('href') === href) old.remove();
  return new Promise((resolve, reject) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    link.onload = () => resolve();
    link.onerror = () => reject(new Error(`Unable to preload CSS for ${href}`));
    document.head.appendChild(link);
  });
}

async function loadFailedStyles(): Promise<void> {
  const hrefs = [...failedStyles];
  await Promise.all(hrefs.map(loadStyle));
  for (const href of hrefs) failedStyles.delete(href);
}

// The views whose load failed, each made anew by retryFailedViews.
const failedViews = new Set<() => void>();

/** Makes every view whose load failed load again on its next render (Try again). */
export function retryFailedViews(): void {
  for (const remake of [...failedViews]) remake();
  failedViews.clear();
}

/** A view loaded on first use from a module that exports it by name; after a failure it is loaded again once retryFailedViews is called. */
export function lazyView<M extends Record<string, unknown>>(load: () => Promise<M>, name: keyof M & string): ComponentType {
  // A failed view keeps its failed lazy until the retry: React renders it again more than once before it shows the error.
  const make = () =>
    lazy(async () => {
      try {
        await loadFailedStyles();
        const module = await load();
        return { default: module[name] as ComponentType };
      } catch (error) {
        failedViews.add(() => (current = make()));
        throw error;
      }
    });
  let current = make();
  return function LazyView() {
    const View = current;
    return <View />;
  };
}
