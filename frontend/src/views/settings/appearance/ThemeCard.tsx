import { ActionIcon, Group, Menu, Text, UnstyledButton } from '@mantine/core';
import { IconDots } from '@tabler/icons-react';

import type { Theme } from '../../../lib/theme/presets';
import { ThemePreview } from './ThemePreview';

interface Props {
  theme: Theme;
  usedInLight: boolean;
  usedInDark: boolean;
  onUse(mode: 'light' | 'dark' | 'both'): void;
  onEdit(): void;
  onCopy(): void;
  onExport(): void;
  onDelete(): void;
}

export function ThemeCard({ theme, usedInLight, usedInDark, onUse, onEdit, onCopy, onExport, onDelete }: Props) {
  return (
    <div className="theme-card" data-active={usedInLight || usedInDark || undefined}>
      <Group gap={6} wrap="nowrap">
        <ThemePreview theme={theme} mode="light" active={usedInLight} onClick={() => onUse('light')} />
        <ThemePreview theme={theme} mode="dark" active={usedInDark} onClick={() => onUse('dark')} />
      </Group>
      <Group justify="space-between" wrap="nowrap" mt={6} gap={4}>
        <UnstyledButton onClick={() => onUse('both')} className="theme-card-name">
          <Text size="sm" fw={600} truncate>
            {theme.name}
          </Text>
        </UnstyledButton>
        <Menu position="bottom-end" withinPortal zIndex={500}>
          <Menu.Target>
            <ActionIcon size="sm" variant="subtle" color="gray" aria-label={`${theme.name} actions`}>
              <IconDots size={14} />
            </ActionIcon>
          </Menu.Target>
          <Menu.Dropdown>
            {theme.custom && <Menu.Item onClick={onEdit}>Edit</Menu.Item>}
            <Menu.Item onClick={onCopy}>{theme.custom ? 'Duplicate' : 'Customize a copy'}</Menu.Item>
            <Menu.Item onClick={onExport}>Export JSON</Menu.Item>
            {theme.custom && (
              <Menu.Item color="red" onClick={onDelete}>
                Delete
              </Menu.Item>
            )}
          </Menu.Dropdown>
        </Menu>
      </Group>
    </div>
  );
}
