import { useEffect, useState } from 'react';

/** Whether the desktop window is maximised: asked once, then followed through its event. */
export function useWindowMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const bridge = window.desktopAPI;
    if (!bridge) return undefined;
    let live = true;
    bridge.isWindowMaximized?.().then((value) => live && setMaximized(Boolean(value)), () => {});
    const stop = bridge.onWindowMaximizedChanged?.((value) => setMaximized(value));
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  return maximized;
}
