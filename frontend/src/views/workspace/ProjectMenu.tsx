import { Group, Menu, Text, UnstyledButton } from '@mantine/core';
import { IconChevronDown } from '@tabler/icons-react';
import { useNavigate } from 'react-router';

import { useProjects } from '../../api/queries';
import { openableProjects } from '../../api/projects';
import type { Project } from '../../api/types';

export function ProjectMenu({ project, projectId }: { project: Project | undefined; projectId: string }) {
  const navigate = useNavigate();
  const projects = useProjects({ staleTime: 60_000 });
  const recent = openableProjects(projects.data).filter((p) => p.id !== projectId).slice(0, 6);
  return (
    <Menu position="bottom-start" width={240} withinPortal>
      <Menu.Target>
        <UnstyledButton className="project-menu-button" aria-label="Project menu">
          <Group gap={6} wrap="nowrap" justify="space-between">
            <div style={{ minWidth: 0 }}>
              <Text size="sm" fw={650} truncate title={project?.name} data-testid="workspace-project-name">
                {project?.name ?? 'Project'}
              </Text>
              {project?.model_type && project.model_type !== 'custom' && (
                <Text size="xs" c="dimmed">
                  {project.model_type}
                </Text>
              )}
            </div>
            <IconChevronDown size={14} />
          </Group>
        </UnstyledButton>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Item onClick={() => navigate(`/project/${projectId}/config`)}>Project overview</Menu.Item>
        {recent.length > 0 && <Menu.Label>Recent projects</Menu.Label>}
        {recent.map((p) => (
          <Menu.Item key={p.id} onClick={() => navigate(`/project/${p.id}/config`)}>
            {p.name}
          </Menu.Item>
        ))}
        <Menu.Divider />
        <Menu.Item onClick={() => navigate('/')}>All projects</Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}
