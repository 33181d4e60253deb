import { Group, Stack, Text, Title } from '@mantine/core';
import { useParams, useNavigate } from 'react-router';

import { ConceptualModelViewer } from './diagram/ConceptualModelViewer';
import { useModelPage } from './useModelPage';

export function ModelLayout() {
  const { projectId = '' } = useParams();
  const navigate = useNavigate();
  const { workspace, modelFiles, reads, projectName } = useModelPage(projectId);
  const status = workspace.error ? 'Refresh failed' : workspace.loading ? 'Refreshing…' : workspace.files.length > 0 ? `Synced ${new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}` : 'Waiting for files';
  return (
    <Stack p="md" h="100%" gap="sm">
      <Group justify="space-between">
        <Title order={3}>Model layout</Title>
        <Text size="sm" c="dimmed" data-testid="layout-status">{status}</Text>
      </Group>
      {workspace.loading ? (
        <Text c="dimmed">Loading model diagram…</Text>
      ) : (
        <ConceptualModelViewer files={modelFiles} reads={reads} projectId={projectId} projectName={projectName} onOpenRvi={() => navigate(`/project/${projectId}/config/editor?focus=rvi`)} onRefresh={() => void workspace.refreshFiles()} />
      )}
    </Stack>
  );
}
