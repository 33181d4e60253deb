// Ctrl+S (Cmd+S) saves the open file wherever the focus is in the page, the code editor
// included; the browser's own "save page" never opens. A dialog's keys are its own.
import { useEffect, useRef } from 'react';

function isSaveKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 's';
}

export function useSaveShortcut(save: () => void, active: boolean) {
  const latest = useRef(save);
  latest.current = save;
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!isSaveKey(event)) return;
      event.preventDefault();
      if (event.repeat || (event.target instanceof Element && event.target.closest('[role="dialog"]'))) return;
      latest.current();
    };
    // Capture: the code editor would otherwise see the key first.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active]);
}
