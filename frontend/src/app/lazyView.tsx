import { type ComponentType, lazy } from 'react';

// The interface's code and styles come from Tolvane's own server: a view whose module or
// stylesheet could not be fetched failed because the server went away, and loads once it is
// back. React keeps a failed lazy component failed, so each failure makes the view anew.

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

/** A view loaded on first use from a module that exports it by name, loaded again on the next render after a failure. */
export function lazyView<M extends Record<string, unknown>>(load: () => Promise<M>, name: keyof M & string): ComponentType {
  const make = () =>
    lazy(async () => {
      try {
        await loadFailedStyles();
        const module = await load();
        return { default: module[name] as ComponentType };
      } catch (error) {
        current = make();
        throw error;
      }
    });
  let current = make();
  return function LazyView() {
    const View = current;
    return <View />;
  };
}
