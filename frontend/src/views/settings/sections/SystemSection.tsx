import { Alert, Badge, Button, Code, Group, Stack, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';

import { queryKeys } from '../../../api/queries';
import { monitoringApi } from '../../../api/settings';
import type { SettingsSnapshot } from '../../../api/types';
import { SectionHeader, SettingRow, SettingsPanel } from '../controls';

export function badgeColour(status: string | undefined): string {
  const value = (status ?? '').toLowerCase();
  if (value === 'healthy' || value === 'ok') return 'teal';
  if (value === 'degraded' || value === 'warning' || value === 'unknown') return 'yellow';
  return 'red';
}

export function SystemSection({ settings }: { settings: SettingsSnapshot | undefined }) {
  const client = useQueryClient();
  const status = useQuery({ queryKey: queryKeys.monitoringStatus, queryFn: monitoringApi.getStatus });
  const logs = useQuery({ queryKey: queryKeys.monitoringLogs, queryFn: () => monitoringApi.getLogs({ limit: 8 }) });
  const summary = settings?.system?.summary;
  const memory = status.data?.system?.memory_percent;

  const refresh = () => {
    void client.invalidateQueries({ queryKey: queryKeys.settings });
    void status.refetch();
    void logs.refetch();
  };

  return (
    <>
      <SectionHeader
        title="System"
        description="Health and diagnostics"
        actions={
          <Button size="xs" variant="default" onClick={refresh}>
            Refresh
          </Button>
        }
      />
      <SettingsPanel>
        <SettingRow label="Overall" description={`${summary?.healthy ?? 0} of ${summary?.total ?? 0} checks passing.`}>
          <Badge color={badgeColour(settings?.system?.status)} variant="light">
            {settings?.system?.status ?? 'unknown'}
          </Badge>
        </SettingRow>
        <SettingRow label="API health">
          <Badge color={badgeColour(status.data?.health)} variant="light">
            {status.data?.health ?? '—'}
          </Badge>
        </SettingRow>
        <SettingRow label="Memory">
          <Text size="sm">{typeof memory === 'number' ? `${Math.round(memory)}%` : '—'}</Text>
        </SettingRow>
        <SettingRow label="API errors">
          <Text size="sm">{status.data?.metrics?.errors ?? 0}</Text>
        </SettingRow>
      </SettingsPanel>
      {(summary?.critical_failed?.length ?? 0) > 0 && (
        <Alert color="red" variant="light" title="Critical issues" mt="md">
          {summary!.critical_failed!.join(', ')}
        </Alert>
      )}
      {(summary?.warning_failed?.length ?? 0) > 0 && (
        <Alert color="yellow" variant="light" title="Warnings" mt="md">
          {summary!.warning_failed!.join(', ')}
        </Alert>
      )}
      <SettingsPanel title="Raven path">
        <Text size="xs" c="dimmed" pt="xs">
          The configured path and the executable actually in use.
        </Text>
        <SettingRow label="Raven configured">
          <Text size="sm" ff="monospace">
            {settings?.raven?.configured_path || 'Not set'}
          </Text>
        </SettingRow>
        <SettingRow label="Raven active">
          <Text size="sm" ff="monospace">
            {settings?.raven?.path || 'Not found'}
          </Text>
        </SettingRow>
      </SettingsPanel>
      <SettingsPanel title="Recent logs">
        <Stack gap={2} py="xs">
          {(logs.data?.logs ?? []).length === 0 ? (
            <Text size="sm" c="dimmed">
              No recent log entries.
            </Text>
          ) : (
            logs.data!.logs.map((entry, i) => (
              <Code key={i} block={false}>
                [{entry.level ?? 'info'}] {entry.message}
              </Code>
            ))
          )}
        </Stack>
      </SettingsPanel>
      <Group />
    </>
  );
}
