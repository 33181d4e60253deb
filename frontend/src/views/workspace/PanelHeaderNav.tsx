import { ActionIcon, Tooltip } from '@mantine/core';
import { IconArrowLeft, IconArrowRight, IconLayoutSidebar } from '@tabler/icons-react';
import { useNavigate } from 'react-router';

/** The left panel toggle with back and forward, enabled by the position in the history. */
export function PanelHeaderNav({ onToggle }: { onToggle(): void }) {
  const navigate = useNavigate();
  const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
  const canForward = index < window.history.length - 1;
  return (
    <>
      <Tooltip label="Files panel (Ctrl+B)">
        <ActionIcon variant="subtle" color="gray" size="sm" aria-label="Files panel (Ctrl+B)" onClick={onToggle}>
          <IconLayoutSidebar size={15} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="Back (Alt+←)">
        <ActionIcon variant="subtle" color="gray" size="sm" aria-label="Back (Alt+←)" disabled={index <= 0} onClick={() => navigate(-1)}>
          <IconArrowLeft size={15} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="Forward (Alt+→)">
        <ActionIcon variant="subtle" color="gray" size="sm" aria-label="Forward (Alt+→)" disabled={!canForward} onClick={() => navigate(1)}>
          <IconArrowRight size={15} />
        </ActionIcon>
      </Tooltip>
    </>
  );
}
