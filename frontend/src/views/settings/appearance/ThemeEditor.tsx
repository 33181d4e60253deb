import { Button, ColorInput, Group, Modal, Slider, Stack, Text, TextInput } from '@mantine/core';
import { useEffect, useState } from 'react';

import { NAME_LIMIT } from '../../../lib/theme/appearance';
import type { Theme } from '../../../lib/theme/presets';
import { darkBackgroundCss } from '../../../lib/theme/tokens';
import { useAppearance } from '../../../theme/AppearanceProvider';
import { ThemePreview } from './ThemePreview';

/** Edits a copy of a theme; the whole interface previews it until saved or cancelled. */
export function ThemeEditor({ theme, isNew, onClose }: { theme: Theme; isNew: boolean; onClose(): void }) {
  const { previewTheme, saveTheme } = useAppearance();
  const [draft, setDraft] = useState(theme);

  useEffect(() => {
    previewTheme(draft);
  }, [draft, previewTheme]);

  const close = () => {
    previewTheme(null);
    onClose();
  };
  const set = (change: Partial<Theme>) => setDraft((old) => ({ ...old, ...change }));

  return (
    <Modal opened onClose={close} title={isNew ? 'New theme' : 'Edit theme'} centered zIndex={450} size="md">
      <Stack gap="md">
        <Text size="sm" c="dimmed">
          Changes preview across the app until you save or cancel.
        </Text>
        <TextInput label="Name" placeholder="My theme" maxLength={NAME_LIMIT} value={draft.name} onChange={(e) => set({ name: e.currentTarget.value })} />
        <ColorInput
          label="Accent"
          value={draft.accent}
          onChange={(accent) => setDraft((old) => ({ ...old, accent, accentDark: undefined }))}
          popoverProps={{ zIndex: 500 }}
        />
        <div>
          <Text size="sm" fw={500}>
            Surface hue
          </Text>
          <Slider min={0} max={360} step={1} value={draft.hue} onChange={(hue) => set({ hue })} label={(v) => `${v}°`} />
        </div>
        <div>
          <Text size="sm" fw={500}>
            Surface tint
          </Text>
          <Slider min={0} max={1} step={0.05} value={draft.tint} onChange={(tint) => set({ tint })} label={(v) => (v === 0 ? 'Neutral' : `${Math.round(v * 100)}%`)} />
        </div>
        <div>
          <Text size="sm" fw={500}>
            Dark mode depth
          </Text>
          <Slider min={0.14} max={0.26} step={0.005} value={draft.depth} onChange={(depth) => set({ depth })} label={() => darkBackgroundCss(draft)} />
        </div>
        <Group gap="sm">
          <ThemePreview theme={draft} mode="light" />
          <ThemePreview theme={draft} mode="dark" />
        </Group>
        <Group justify="flex-end" gap="sm">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button
            disabled={!draft.name.trim()}
            onClick={() => {
              saveTheme({ ...draft, name: draft.name.trim() });
              close();
            }}
          >
            {isNew ? 'Create theme' : 'Save theme'}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
