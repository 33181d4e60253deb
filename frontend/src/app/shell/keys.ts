// Keyboard helpers: Cmd on Apple systems, Ctrl elsewhere.

export const isApple = typeof navigator !== 'undefined' && /mac|iphone|ipad/i.test(navigator.platform || navigator.userAgent);

export const shortcutLabel = (key: string) => (isApple ? `⌘${key}` : `Ctrl+${key}`);

export function hasMod(event: KeyboardEvent | React.KeyboardEvent): boolean {
  return isApple ? event.metaKey : event.ctrlKey;
}

/** The focus is where typing goes: inputs, text areas, editable elements and the code editor. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.closest('.cm-editor')) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}
