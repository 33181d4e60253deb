import { Button, FileButton, Group, Modal, Stack, Text, Textarea } from '@mantine/core';
import { useState } from 'react';

import { useNotify } from '../../../app/contexts/notify';
import { importTheme } from '../../../lib/theme/themeFile';
import { useAppearance } from '../../../theme/AppearanceProvider';

export function ThemeImportDialog({ opened, onClose }: { opened: boolean; onClose(): void }) {
  const { saveTheme } = useAppearance();
  const notify = useNotify();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);

  const close = () => {
    setText('');
    setError(null);
    onClose();
  };

  const submit = () => {
    const result = importTheme(text);
    if ('error' in result) {
      setError(result.error);
      return;
    }
    saveTheme(result.theme);
    notify.success('Theme imported', `${result.theme.name} is now active`);
    close();
  };

  return (
    <Modal opened={opened} onClose={close} title="Import theme" centered zIndex={450} size="lg">
      <Stack gap="sm">
        <Text size="sm" c="dimmed">
          Paste or open a Tolvane theme, a T3 Code palette, or a VS Code color theme.
        </Text>
        <Textarea label="Theme JSON" autosize minRows={6} maxRows={14} value={text} onChange={(e) => setText(e.currentTarget.value)} error={error} classNames={{ input: 'mono-input' }} />
        <Text size="xs" c="dimmed">
          Only the accent and surface colors are imported.
        </Text>
        <Group justify="space-between">
          <FileButton accept=".json,application/json" onChange={(file) => void file?.text().then(setText)}>
            {(props) => (
              <Button variant="default" {...props}>
                Open file
              </Button>
            )}
          </FileButton>
          <Group gap="sm">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button disabled={!text.trim()} onClick={submit}>
              Import theme
            </Button>
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}
