// The model configuration view: the setup page, and the editor page of one file.
import { Alert, Stack, Text } from '@mantine/core';
import { useLocation, useParams } from 'react-router';

import { EditorPage } from './editor/EditorPage';
import { SetupPage } from './setup/SetupPage';
import { useModelPage } from './useModelPage';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';

export function ModelConfig() {
  const { projectId = '', filename } = useParams();
  const { pathname } = useLocation();
  const { workspace, project } = useModelPage(projectId);
  if (!projectId) return <Alert title="Project not found">A project id is required to edit model files.</Alert>;
  if (project.isPending || workspace.loading) return <Text p="md" c="dimmed">Loading model configuration…</Text>;
  if (project.isError)
    return (
      <LoadErrorAlert m="md" title="Failed to load project" error={project.error} onRetry={() => void project.refetch()} />
    );
  if (workspace.error)
    return (
      <LoadErrorAlert m="md" title="Failed to load model files" error={workspace.error} onRetry={workspace.reload} />
    );
  const editing = pathname.includes('/config/editor') || pathname.includes('/file/');
  return editing ? <EditorPage projectId={projectId} filename={filename} /> : <Stack gap={0}><SetupPage projectId={projectId} /></Stack>;
}
