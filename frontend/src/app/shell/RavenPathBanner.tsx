import { Alert, Button, Group, Text } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { useLocation } from 'react-router';

import { useSettingsSnapshot } from '../../api/queries';
import { useSettingsDialog } from '../contexts/SettingsDialogProvider';

/** Outside projects: says when runs are disabled because Raven is not set. */
export function RavenPathBanner() {
  const settings = useSettingsSnapshot();
  const { openSettings } = useSettingsDialog();
  const { pathname } = useLocation();
  if (!settings.isSuccess || /\/run(\/|$)/.test(pathname) || settings.data.raven?.available !== false) return null;
  return (
    <Alert color="yellow" variant="light" radius={0} py={8} className="raven-banner" icon={<IconAlertTriangle size={16} />}>
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm">Raven executable isn’t set, so runs are disabled.</Text>
        <Button size="compact-sm" variant="default" onClick={() => openSettings({ tab: 'raven', projectId: null })}>
          Set path
        </Button>
      </Group>
    </Alert>
  );
}
