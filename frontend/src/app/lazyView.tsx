import { type ComponentType, lazy, type LazyExoticComponent } from 'react';

/** A view loaded on first use from a module that exports it by name. */
export function lazyView<M extends Record<string, unknown>>(load: () => Promise<M>, name: keyof M & string): LazyExoticComponent<ComponentType> {
  return lazy(() => load().then((m) => ({ default: m[name] as ComponentType })));
}
