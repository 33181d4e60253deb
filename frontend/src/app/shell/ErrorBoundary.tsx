// Replaces a view that throws while rendering; a failed module load recovers by reloading.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

const MODULE_LOAD_FAILURES = ['Failed to fetch dynamically imported module', 'Importing a module script failed'];

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error(error, info.componentStack);
  }

  private tryAgain = () => {
    const message = this.state.error?.message ?? '';
    if (MODULE_LOAD_FAILURES.some((text) => message.includes(text))) window.location.reload();
    else this.setState({ error: null });
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    // Plain elements: this may render outside the component library's provider.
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
