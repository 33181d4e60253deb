// Inside the router: the document title, the settings dialog, the command palette and the layout.
import { useEffect } from 'react';
import { Outlet, useLocation } from 'react-router';

import { documentTitle } from '../lib/documentTitle';
import { SettingsDialogProvider } from './contexts/SettingsDialogProvider';
import { CommandPalette } from './shell/CommandPalette';
import { useGlobalShortcuts } from './shell/useGlobalShortcuts';

function DocumentTitle() {
  const { pathname } = useLocation();
  useEffect(() => {
    document.title = documentTitle(pathname);
  }, [pathname]);
  return null;
}

function Shortcuts() {
  useGlobalShortcuts();
  return null;
}

export function RootFrame() {
  return (
    <SettingsDialogProvider>
      <DocumentTitle />
      <Shortcuts />
      <CommandPalette />
      <Outlet />
    </SettingsDialogProvider>
  );
}
