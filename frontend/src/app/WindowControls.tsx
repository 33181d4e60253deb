import { ActionIcon, Group } from '@mantine/core';
import { useEffect, useState } from 'react';

function useWindowMaximized(bridge: DesktopAPI | undefined): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!bridge) return undefined;
    let live = true;
    bridge.isWindowMaximized?.().then((value) => live && setMaximized(Boolean(value)), () => {});
    const stop = bridge.onWindowMaximizedChanged?.((value) => setMaximized(value));
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge]);
  return maximized;
}

/** Minimise, maximise and close for the undecorated desktop window; absent in a browser. */
export function WindowControls() {
  const bridge = window.desktopAPI;
  const maximized = useWindowMaximized(bridge);
  if (!bridge?.minimizeWindow || !bridge.toggleMaximizeWindow || !bridge.closeWindow) return null;
  const ignore = () => {};
  return (
    // Double-clicks here must not reach the title bar, which would toggle maximise again.
    <Group gap={4} onDoubleClick={(event) => event.stopPropagation()}>
      <ActionIcon variant="subtle" color="gray" aria-label="Minimize" title="Minimize" onClick={() => bridge.minimizeWindow?.().catch(ignore)}>
        <span aria-hidden>–</span>
      </ActionIcon>
      <ActionIcon
        variant="subtle"
        color="gray"
        aria-label={maximized ? 'Restore' : 'Maximize'}
        title={maximized ? 'Restore' : 'Maximize'}
        onClick={() => bridge.toggleMaximizeWindow?.().catch(ignore)}
      >
        <span aria-hidden>{maximized ? '❐' : '□'}</span>
      </ActionIcon>
      <ActionIcon variant="subtle" color="red" aria-label="Close" title="Close" onClick={() => bridge.closeWindow?.().catch(ignore)}>
        <span aria-hidden>×</span>
      </ActionIcon>
    </Group>
  );
}
