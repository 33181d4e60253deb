import { ActionIcon, Group, Text, Tooltip } from '@mantine/core';
import { IconLayoutSidebarRight } from '@tabler/icons-react';
import { Link } from 'react-router';

import { WindowControls } from '../../app/shell/WindowControls';
import { breadcrumb } from './breadcrumb';
import { PanelHeaderNav } from './PanelHeaderNav';
import { useModelFilesWorkspace } from '../model-config/ModelFilesWorkspace';
import { useShell } from './ShellProvider';

export function WorkspaceHeader({ projectId, rest }: { projectId: string; rest: string }) {
  const { shown, togglePanel, setHeaderSlot } = useShell();
  const { drafts } = useModelFilesWorkspace();
  const crumb = breadcrumb(rest);
  const unsaved = crumb.file && crumb.title in drafts;
  return (
    <Group className="workspace-header" data-drag-region gap={8} wrap="nowrap" px="sm">
      {!shown.left && <PanelHeaderNav onToggle={() => togglePanel('left')} />}
      <Group gap={6} wrap="nowrap" className="workspace-crumb">
        <Text component={Link} to={`/project/${projectId}/config`} size="sm" c="dimmed" className="crumb-link">
          {crumb.section}
        </Text>
        <Text size="sm" c="dimmed">
          /
        </Text>
        <Text component="h1" size="sm" fw={600} m={0} truncate ff={crumb.file ? 'monospace' : undefined} data-testid="workspace-title">
          {crumb.title}
          {unsaved && <span className="unsaved-dot" aria-label="Unsaved changes" />}
        </Text>
      </Group>
      <div ref={setHeaderSlot} className="workspace-header-slot" />
      <Tooltip label="Results panel (Ctrl+Alt+B)">
        <ActionIcon variant="subtle" color="gray" size="sm" aria-label="Results panel (Ctrl+Alt+B)" onClick={() => togglePanel('right')}>
          <IconLayoutSidebarRight size={15} />
        </ActionIcon>
      </Tooltip>
      {!shown.right && <WindowControls />}
    </Group>
  );
}
