// Globals the desktop window injects before the page loads. In a plain browser none exist.

/** The desktop bridge. Views test for the member they need and fall back when it is absent. */
interface DesktopAPI {
  readonly platform?: 'win32' | 'darwin' | 'linux';
  selectProjectFolder?(): Promise<string | null>;
  selectExecutableFile?(): Promise<string | null>;
  setTitleBarTheme?(theme: 'light' | 'dark'): Promise<unknown>;
  quitApp?(): Promise<unknown>;
  minimizeWindow?(): Promise<unknown>;
  toggleMaximizeWindow?(): Promise<unknown>;
  closeWindow?(): Promise<unknown>;
  isWindowMaximized?(): Promise<boolean>;
  /** Returns a function that stops the callback. */
  onWindowMaximizedChanged?(callback: (maximized: boolean) => void): () => void;
}

interface Window {
  desktopAPI?: DesktopAPI;
  /** Origin of the local API, e.g. "http://127.0.0.1:8000". */
  __RAVEN_API_ORIGIN__?: string;
  /** The per-launch API token. */
  __TOLVANE_API_TOKEN__?: string;
}
