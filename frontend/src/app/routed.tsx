import type { ComponentType } from 'react';

import { ErrorBoundary } from './shell/ErrorBoundary';

/** A routed view inside its own error boundary. */
export function routed(View: ComponentType) {
  return (
    <ErrorBoundary>
      <View />
    </ErrorBoundary>
  );
}
