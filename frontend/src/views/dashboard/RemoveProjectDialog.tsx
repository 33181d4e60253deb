import { Button, Checkbox, Group, Modal, Stack, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';

import { errorMessage } from '../../api/client';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import type { Project } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';

export function RemoveProjectDialog({ project, onClose }: { project: Project | null; onClose(): void }) {
  const client = useQueryClient();
  const notify = useNotify();
  const [deleteFolder, setDeleteFolder] = useState(false);
  const appCopy = project?.app_copy === true;
  const deleting = deleteFolder && appCopy;

  const close = () => {
    setDeleteFolder(false);
    onClose();
  };

  const remove = useMutation({
    mutationFn: (p: Project) => projectsApi.remove(p.id, deleting),
    onSuccess: async (answer, p) => {
      await client.invalidateQueries({ queryKey: queryKeys.projects });
      close();
      const text = answer.files_deleted
        ? 'Its folder was deleted too.'
        : p.workspace_path
          ? `Its folder is still at ${p.workspace_path}`
          : undefined;
      notify.success(`Removed “${p.name}”`, text);
    },
    onError: (error) => notify.error('Could not remove the project', errorMessage(error)),
  });

  return (
    <Modal opened={project !== null} onClose={close} title="Remove from list" centered size="md">
      {project && (
        <Stack gap="md">
          <Text size="sm">
            Remove <b>{project.name}</b> from your projects? Its run history, calibrations and scenarios in Tolvane are deleted.
          </Text>
          {appCopy ? (
            <Checkbox
              checked={deleteFolder}
              onChange={(event) => setDeleteFolder(event.currentTarget.checked)}
              label="Also delete its model folder, which Tolvane made in its data folder"
              description={<span className="mono-wrap">{project.workspace_path}</span>}
            />
          ) : (
            project.workspace_path && (
              <Text size="sm" c="dimmed">
                Your model folder isn’t touched: <span className="mono-wrap">{project.workspace_path}</span>. Open it again any time.
              </Text>
            )
          )}
          <Group justify="flex-end" gap="sm">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button color="red" loading={remove.isPending} onClick={() => remove.mutate(project)}>
              {deleting ? 'Remove and delete folder' : 'Remove'}
            </Button>
          </Group>
        </Stack>
      )}
    </Modal>
  );
}
