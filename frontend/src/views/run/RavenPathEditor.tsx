// The Raven path field of the blocker panel: browse, test and save the executable's path.
import { Button, Group, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { queryKeys } from '../../api/queries';
import { settingsApi } from '../../api/settings';
import type { SettingsSnapshot } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { focusViewHeading } from '../../app/focusReturn';

const placeholder = () => (window.desktopAPI?.platform === 'win32' ? 'C:\\path\\to\\Raven.exe' : '/path/to/Raven');

export function RavenPathEditor({ configured }: { configured: string | undefined }) {
  const client = useQueryClient();
  const notify = useNotify();
  const [path, setPath] = useState(configured ?? '');
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const pick = window.desktopAPI?.selectExecutableFile;
  const trimmed = path.trim();

  useEffect(() => input.current?.focus(), []);

  const refresh = () => client.invalidateQueries({ queryKey: queryKeys.settings });

  const browse = async () => {
    try {
      const chosen = await pick?.();
      if (chosen) setPath(chosen);
    } catch (error) {
      notify.error('File picker failed', errorMessage(error));
    }
  };

  const save = async () => {
    setBusy(true);
    try {
      const answer = await settingsApi.updateRaven(trimmed);
      client.setQueryData<SettingsSnapshot>(queryKeys.settings, answer);
      const message = answer.raven?.message;
      notify.success('Raven path saved', message || 'Executable path saved');
      // The saved path lifts the panel this field is in: the focus goes to the view's heading.
      focusViewHeading();
    } catch (error) {
      notify.error('Failed to save Raven path', errorMessage(error));
    }
    await refresh();
    setBusy(false);
  };

  const test = async () => {
    setBusy(true);
    try {
      const answer = await settingsApi.testRaven(trimmed);
      if (answer.success) notify.success('Raven connection verified', answer.version || answer.message);
      else notify.error('Raven connection failed', answer.message);
    } catch (error) {
      notify.error('Raven connection failed', errorMessage(error));
    }
    await refresh();
    setBusy(false);
  };

  const idle = trimmed === '' || busy;
  return (
    <Group gap="xs" wrap="nowrap" data-testid="raven-path-editor">
      <TextInput
        id="raven-path-blocker"
        ref={input}
        aria-label="Raven executable path"
        placeholder={placeholder()}
        value={path}
        onChange={(event) => setPath(event.currentTarget.value)}
        style={{ flex: 1 }}
        ff="monospace"
      />
      {pick && (
        <Button variant="default" onClick={() => void browse()} disabled={busy}>
          Browse
        </Button>
      )}
      <Button variant="default" onClick={() => void test()} disabled={idle}>
        Test
      </Button>
      <Button onClick={() => void save()} disabled={idle}>
        Save path
      </Button>
    </Group>
  );
}
