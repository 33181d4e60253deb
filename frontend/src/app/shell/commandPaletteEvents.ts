// Page events any part of the interface may send.
export const PAGE_EVENTS = {
  commandPalette: 'raven:command-palette',
  runModel: 'raven:run-model',
  stopRun: 'raven:stop-run',
  runLauncher: 'raven:run-launcher',
} as const;

export function sendPageEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export const openCommandPalette = () => sendPageEvent(PAGE_EVENTS.commandPalette);
