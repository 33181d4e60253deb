import { ActionIcon, Badge, Button, Group, Text, Tooltip } from '@mantine/core';
import { IconArchive, IconArchiveOff, IconArrowRight, IconFolder, IconTrash } from '@tabler/icons-react';
import type { KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';

import type { Project } from '../../api/types';
import { focusViewHeading } from '../../app/focusReturn';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime, updatedAgo } from '../../lib/relativeTime';
import { rowAction } from './projectList';
import { StatusBadge } from './StatusBadge';

interface Props {
  project: Project;
  archived: boolean;
  onToggleArchive(): void;
  onRemove(): void;
}

export function ProjectRow({ project, archived, onToggleArchive, onRemove }: Props) {
  const navigate = useNavigate();
  const formats = useDateFormats();
  const action = rowAction(project);
  const open = () => {
    void navigate(action.path);
    focusViewHeading();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      open();
    }
  };
  return (
    <div className="project-row" role="link" tabIndex={0} onClick={open} onKeyDown={onKey} data-testid="project-row" aria-label={project.name}>
      <IconFolder size={20} className="project-row-icon" />
      <div className="project-row-main">
        <Group gap={8} wrap="nowrap">
          <Text fw={600} truncate>
            {project.name}
          </Text>
          {project.model_type && project.model_type !== 'custom' && (
            <Badge size="xs" variant="light" radius="sm">
              {project.model_type}
            </Badge>
          )}
          {archived && (
            <Badge size="xs" variant="outline" color="gray" radius="sm">
              Archived
            </Badge>
          )}
        </Group>
        {project.workspace_path && (
          <Tooltip label={project.workspace_path}>
            <Text size="xs" c="dimmed" truncate ff="monospace">
              {project.workspace_path}
            </Text>
          </Tooltip>
        )}
      </div>
      <StatusBadge status={project.status} />
      <Tooltip label={`Updated ${localDateTime(project.updated_at, formats)}`} disabled={!project.updated_at}>
        <Text size="xs" c="dimmed" className="project-row-time">
          {updatedAgo(project.updated_at, Date.now(), formats)}
        </Text>
      </Tooltip>
      <Group gap={4} wrap="nowrap" className="project-row-actions" onClick={(event) => event.stopPropagation()}>
        <Tooltip label={archived ? 'Unarchive' : 'Archive'}>
          <ActionIcon variant="subtle" color="gray" aria-label={archived ? 'Unarchive' : 'Archive'} onClick={onToggleArchive}>
            {archived ? <IconArchiveOff size={16} /> : <IconArchive size={16} />}
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Remove from list">
          <ActionIcon variant="subtle" color="gray" aria-label="Remove from list" onClick={onRemove}>
            <IconTrash size={16} />
          </ActionIcon>
        </Tooltip>
        <Button size="compact-sm" variant="light" rightSection={<IconArrowRight size={14} />} onClick={open}>
          {action.label}
        </Button>
      </Group>
    </div>
  );
}
