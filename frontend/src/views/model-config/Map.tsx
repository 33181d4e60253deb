import { Alert, Button, Stack, Text, Title } from '@mantine/core';
import { useNavigate, useParams } from 'react-router';

import { useTheme } from '../../theme/ThemeProvider';
import { WatershedMap } from './map/WatershedMap';
import { useModelPage } from './useModelPage';

export function Map() {
  const { projectId = '' } = useParams();
  const navigate = useNavigate();
  const { workspace, modelFiles, reads } = useModelPage(projectId);
  const dark = useTheme().theme === 'dark';
  if (!projectId) return <Button onClick={() => navigate('/')}>Back to projects</Button>;
  return (
    <Stack p="md" h="100%" gap="sm">
      <Title order={3}>Map</Title>
      <Text size="sm" c="dimmed">View HRUs, subbasins, gauges, and spatial layers</Text>
      {workspace.loading ? (
        <Text c="dimmed">Loading map layers…</Text>
      ) : workspace.error ? (
        <Alert color="red" title="Could not load map inputs">{String((workspace.error as Error).message ?? workspace.error)}</Alert>
      ) : (
        <WatershedMap projectId={projectId} files={modelFiles} reads={reads} dark={dark} onOpenSetup={() => navigate(`/project/${projectId}/config`)} />
      )}
    </Stack>
  );
}
