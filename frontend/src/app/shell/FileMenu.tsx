import { Kbd, Menu } from '@mantine/core';
import { IconCommand, IconFolderOpen, IconLayoutGrid, IconLogout, IconPlus, IconSettings } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';

import { useSettingsDialog } from '../contexts/SettingsDialogProvider';
import { openCommandPalette } from './commandPaletteEvents';
import { shortcutLabel } from './keys';
import { useOpenProjectFolder } from './useOpenProjectFolder';

/** The File menu; `target` is the element that opens it (a button, or the brand in the left panel). */
export function FileMenu({ target }: { target: ReactNode }) {
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  const { open, opening } = useOpenProjectFolder();
  const quit = window.desktopAPI?.quitApp;
  return (
    <Menu position="bottom-start" width={240} shadow="md" withinPortal>
      <Menu.Target>{target}</Menu.Target>
      <Menu.Dropdown>
        <Menu.Item leftSection={<IconPlus size={15} />} onClick={() => navigate('/', { state: { openCreateProject: true } })}>
          New project…
        </Menu.Item>
        <Menu.Item leftSection={<IconFolderOpen size={15} />} disabled={opening} onClick={() => void open()}>
          Open project…
        </Menu.Item>
        <Menu.Divider />
        <Menu.Item leftSection={<IconLayoutGrid size={15} />} onClick={() => navigate('/')}>
          All projects
        </Menu.Item>
        <Menu.Item leftSection={<IconCommand size={15} />} rightSection={<Kbd size="xs">{shortcutLabel('K')}</Kbd>} onClick={openCommandPalette}>
          Command menu…
        </Menu.Item>
        <Menu.Item leftSection={<IconSettings size={15} />} rightSection={<Kbd size="xs">{shortcutLabel(',')}</Kbd>} onClick={() => openSettings()}>
          Settings…
        </Menu.Item>
        {quit && (
          <>
            <Menu.Divider />
            <Menu.Item leftSection={<IconLogout size={15} />} onClick={() => void quit().catch(() => {})}>
              Quit Tolvane
            </Menu.Item>
          </>
        )}
      </Menu.Dropdown>
    </Menu>
  );
}
