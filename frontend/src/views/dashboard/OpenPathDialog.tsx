import { Button, Group, Modal, Stack, Text, TextInput } from '@mantine/core';
import type { FormEvent } from 'react';

import { useNotify } from '../../app/contexts/notify';

interface Props {
  opened: boolean;
  path: string;
  onPathChange(path: string): void;
  onClose(): void;
  onOpen(path: string): void;
  opening: boolean;
}

/** The typed-path fallback for a browser, which has no folder picker. */
export function OpenPathDialog({ opened, path, onPathChange, onClose, onOpen, opening }: Props) {
  const notify = useNotify();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = path.trim();
    if (!trimmed) {
      notify.error('Path required', 'Enter the full path to your project folder.');
      return;
    }
    onOpen(trimmed);
  };
  return (
    <Modal opened={opened} onClose={onClose} title="Open project folder" centered size="lg">
      <form onSubmit={submit}>
        <Stack gap="md">
          <Text size="sm">
            Enter the <b>absolute</b> path to a folder that contains (or will contain) your Raven model files. The API server must be able
            to read this path.
          </Text>
          <TextInput
            label="Folder path"
            placeholder="C:\Models\MyBasin or /home/user/models/my-basin"
            autoComplete="off"
            value={path}
            onChange={(event) => onPathChange(event.currentTarget.value)}
            data-autofocus
            classNames={{ input: 'mono-input' }}
          />
          <Group justify="flex-end" gap="sm">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" loading={opening}>
              Open
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
