// Replaces a view that throws while rendering. A view whose code or data could not be fetched
// says the server is gone; Try again renders it anew, which fetches it again.
import { Component, type ErrorInfo, type ReactNode } from 'react';

import { ApiError } from '../../api/client';
import { isLoadFailure, retryFailedViews } from '../lazyView';

interface State {
  error: Error | null;
}

export const SERVER_LOST = "Tolvane's server can't be reached";

const serverLost = (error: Error) => isLoadFailure(error) || (error instanceof ApiError && error.status === 0);

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error(error, info.componentStack);
  }

  private tryAgain = () => {
    retryFailedViews();
    this.setState({ error: null });
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    // Plain elements: this may render outside the component library's provider.
    if (serverLost(error))
      return (
        <div className="error-boundary" role="alert">
          <h2>{SERVER_LOST}</h2>
          <p>Tolvane may have stopped or be restarting. Your unsaved edits are kept in this window: try again once it runs.</p>
          <div className="error-boundary-actions">
            <button type="button" className="error-boundary-primary" onClick={this.tryAgain}>
              Try again
            </button>
          </div>
        </div>
      );
    return (
      <div className="error-boundary" role="alert">
        <h2>Something went wrong</h2>
        <p>An unexpected error occurred. You can try refreshing the page or go back to the home page.</p>
        {error.message && <pre>{error.message}</pre>}
        <div className="error-boundary-actions">
          <button type="button" className="error-boundary-primary" onClick={this.tryAgain}>
            Try again
          </button>
          <button type="button" onClick={() => window.location.assign('/')}>
            Go home
          </button>
        </div>
      </div>
    );
  }
}
