// The desktop bridge, for a shell whose start-up script did not already build it.

interface ScriptHandlers {
  tolvane?: { postMessage(message: string): Promise<string> };
}

export function installDesktopBridge(): void {
  const handlers = (window as unknown as { webkit?: { messageHandlers?: ScriptHandlers } }).webkit?.messageHandlers;
  if (!handlers?.tolvane) return;
  document.documentElement.classList.add('raven-desktop');
  if (window.desktopAPI) return;
  const channel = handlers.tolvane;
  const invoke = <T,>(cmd: string, args: Record<string, unknown> = {}) =>
    channel.postMessage(JSON.stringify({ cmd, args })).then((text) => JSON.parse(text) as T);
  const platformText = String(navigator.platform || '').toLowerCase();
  const platform = platformText.includes('win') ? 'win32' : platformText.includes('mac') ? 'darwin' : 'linux';
  const listeners = new Set<(value: boolean) => void>();
  Object.defineProperty(window, '__tolvaneEmit', {
    value: (event: string, payload: unknown) => {
      if (event === 'window-maximized-changed') for (const listener of [...listeners]) listener(Boolean(payload));
    },
  });
  window.desktopAPI = Object.freeze({
    platform,
    selectProjectFolder: () => invoke<string | null>('select_project_folder'),
    selectExecutableFile: () => invoke<string | null>('select_executable_file'),
    setTitleBarTheme: (theme: 'light' | 'dark') => invoke('window_set_titlebar_theme', { theme }),
    quitApp: () => invoke('app_quit'),
    minimizeWindow: () => invoke('window_minimize'),
    toggleMaximizeWindow: () => invoke('window_toggle_maximize'),
    closeWindow: () => invoke('window_close'),
    isWindowMaximized: () => invoke<boolean>('window_is_maximized'),
    onWindowMaximizedChanged(callback: (maximized: boolean) => void) {
      const entry = (value: boolean) => callback(value);
      listeners.add(entry);
      return () => void listeners.delete(entry);
    },
  });
}
