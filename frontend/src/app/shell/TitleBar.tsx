import { ActionIcon, Group, Kbd, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { IconChevronDown, IconSearch, IconSettings } from '@tabler/icons-react';
import { Link } from 'react-router';

import { BrandMark } from '../../components/BrandMark';
import { PRODUCT_NAME } from '../../lib/product';
import { useSettingsDialog } from '../contexts/SettingsDialogProvider';
import { openCommandPalette } from './commandPaletteEvents';
import { FileMenu } from './FileMenu';
import { HelpMenu } from './HelpMenu';
import { shortcutLabel } from './keys';
import { ThemeToggle } from './ThemeToggle';
import { WindowControls } from './WindowControls';

/** The top bar outside projects; inside the desktop window it is also the drag region. */
export function TitleBar() {
  const { openSettings } = useSettingsDialog();
  return (
    <Group data-drag-region className="title-bar" h="100%" px="sm" justify="space-between" wrap="nowrap">
      <Group gap={6} wrap="nowrap">
        <Link to="/" aria-label={`${PRODUCT_NAME} home`} className="brand-link">
          <BrandMark size={22} />
        </Link>
        <FileMenu
          target={
            <UnstyledButton className="menu-button" aria-label="File">
              <Group gap={4} wrap="nowrap">
                <Text size="sm" fw={600}>
                  File
                </Text>
                <IconChevronDown size={13} />
              </Group>
            </UnstyledButton>
          }
        />
      </Group>
      <Group gap={6} wrap="nowrap">
        <UnstyledButton className="search-button" onClick={openCommandPalette} aria-label="Search…">
          <Group gap={8} wrap="nowrap">
            <IconSearch size={14} />
            <Text size="sm" c="dimmed">
              Search…
            </Text>
            <Kbd size="xs">{shortcutLabel('K')}</Kbd>
          </Group>
        </UnstyledButton>
        <HelpMenu />
        <ThemeToggle />
        <Tooltip label="Settings">
          <ActionIcon variant="subtle" color="gray" aria-label="Settings" onClick={() => openSettings({ projectId: null })}>
            <IconSettings size={17} />
          </ActionIcon>
        </Tooltip>
        <WindowControls />
      </Group>
    </Group>
  );
}
