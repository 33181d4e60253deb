import { ActionIcon, Group } from '@mantine/core';
import { IconMinus, IconSquare, IconSquares, IconX } from '@tabler/icons-react';

import { useWindowMaximized } from './useWindowMaximized';

/** Minimise, maximise and close for the undecorated desktop window; absent in a browser. */
export function WindowControls() {
  const bridge = window.desktopAPI;
  const maximized = useWindowMaximized();
  if (!bridge?.minimizeWindow || !bridge.toggleMaximizeWindow || !bridge.closeWindow) return null;
  const ignore = () => {};
  const label = maximized ? 'Restore' : 'Maximize';
  return (
    // Double-clicks here must not reach the title bar, which would toggle maximise again.
    <Group gap={2} wrap="nowrap" onDoubleClick={(event) => event.stopPropagation()} className="window-controls">
      <ActionIcon variant="subtle" color="gray" aria-label="Minimize" title="Minimize" onClick={() => bridge.minimizeWindow?.().catch(ignore)}>
        <IconMinus size={15} />
      </ActionIcon>
      <ActionIcon variant="subtle" color="gray" aria-label={label} title={label} onClick={() => bridge.toggleMaximizeWindow?.().catch(ignore)}>
        {maximized ? <IconSquares size={14} /> : <IconSquare size={13} />}
      </ActionIcon>
      <ActionIcon
        variant="subtle"
        color="gray"
        className="window-close"
        aria-label="Close"
        title="Close"
        onClick={() => bridge.closeWindow?.().catch(ignore)}
      >
        <IconX size={15} />
      </ActionIcon>
    </Group>
  );
}
