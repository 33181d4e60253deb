import { Button, Group, Modal, Select, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';

import { errorMessage } from '../../api/client';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import type { ProjectCreateBody } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { focusViewHeading } from '../../app/focusReturn';
import { MODEL_TYPES } from '../../lib/preferences';

export function CreateProjectDialog({ opened, onClose, defaultModelType }: { opened: boolean; onClose(): void; defaultModelType: string }) {
  const navigate = useNavigate();
  const client = useQueryClient();
  const notify = useNotify();
  const [folder, setFolder] = useState<string | null>(null);
  const [modelType, setModelType] = useState(defaultModelType);
  const picker = window.desktopAPI?.selectProjectFolder;

  // The choice follows the default when the preferences change.
  useEffect(() => setModelType(defaultModelType), [defaultModelType]);

  const close = () => {
    setFolder(null);
    setModelType(defaultModelType);
    onClose();
  };

  const create = useMutation({
    mutationFn: (body: ProjectCreateBody) => projectsApi.create(body),
    onSuccess: async (project) => {
      await client.invalidateQueries({ queryKey: queryKeys.projects });
      setFolder(null);
      onClose();
      notify.success(
        'Project created successfully',
        project.workspace_path ? `"${project.name}" was saved to ${project.workspace_path}` : `"${project.name}" is ready to configure`,
      );
      void navigate(`/project/${project.id}/config`);
      focusViewHeading();
    },
    onError: (error) => notify.error('Failed to create project', errorMessage(error)),
  });

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = new FormData(event.currentTarget);
    const body: ProjectCreateBody = {
      name: String(form.get('name') ?? ''),
      description: String(form.get('description') ?? ''),
      model_type: modelType,
    };
    if (folder) body.workspace_path = folder;
    create.mutate(body);
  };

  const chooseFolder = async () => {
    try {
      const chosen = await picker?.();
      if (chosen) setFolder(chosen);
    } catch (error) {
      notify.error('Folder picker failed', errorMessage(error, 'Unknown error'));
    }
  };

  return (
    <Modal opened={opened} onClose={close} title="Create project" centered size="md">
      <form onSubmit={submit}>
        <Stack gap="md">
          <TextInput name="name" label="Project Name" placeholder="My watershed model" required data-autofocus />
          <Select
            label="Model type"
            data={MODEL_TYPES.map((t) => ({ value: t.value, label: t.label }))}
            value={modelType}
            onChange={(value) => value && setModelType(value)}
            allowDeselect={false}
            comboboxProps={{ withinPortal: true }}
          />
          <Textarea name="description" label="Description" placeholder="Brief description of your model project" rows={3} resize="none" />
          <div>
            <Text size="sm" fw={500} mb={4}>
              Save location
            </Text>
            {picker ? (
              <Group gap="sm" wrap="nowrap">
                <Button variant="default" size="xs" onClick={() => void chooseFolder()}>
                  {folder ? 'Change folder' : 'Choose folder…'}
                </Button>
                <Text size="sm" c="dimmed" truncate ff={folder ? 'monospace' : undefined}>
                  {folder ?? 'Default managed location'}
                </Text>
              </Group>
            ) : (
              <Text size="sm" c="dimmed">
                Run the desktop app for a native folder picker.
              </Text>
            )}
          </div>
          <Group justify="flex-end" gap="sm" mt="xs">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button type="submit" loading={create.isPending}>
              Create project
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
