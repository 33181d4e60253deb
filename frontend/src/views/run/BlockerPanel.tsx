// What stands between the project and a run: the model check's errors and warnings, the
// setup and forcing checks, a missing Raven engine, and a start the server refused.
import { Alert, Anchor, Button, Group, Stack, Text } from '@mantine/core';
import { IconAlertCircle, IconAlertTriangle, IconPlayerPlay, IconRefresh } from '@tabler/icons-react';
import { Link } from 'react-router';

import { errorMessage } from '../../api/client';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { BLOCKERS_ID } from '../../runs/runActions';
import { type BlockerItem, blockerLists, itemAction, itemDetail, panelText, RAVEN_ITEM_ID } from './blockers';
import { RavenPathEditor } from './RavenPathEditor';

function ItemRow({ item, projectId, files, configuredPath }: { item: BlockerItem; projectId: string; files: readonly string[]; configuredPath: string | undefined }) {
  const Icon = item.severity === 'error' ? IconAlertCircle : IconAlertTriangle;
  const colour = item.severity === 'error' ? 'var(--destructive)' : 'var(--warning)';
  if (item.id === RAVEN_ITEM_ID) {
    return (
      <Stack gap={6} className="blocker-item" data-severity={item.severity}>
        <Group gap={8} wrap="nowrap">
          <Icon size={16} color={colour} />
          <Text size="sm">{item.message}</Text>
        </Group>
        <RavenPathEditor configured={configuredPath} />
      </Stack>
    );
  }
  const action = itemAction(item, projectId, files);
  const detail = itemDetail(item);
  return (
    <Group gap={8} wrap="nowrap" align="flex-start" className="blocker-item" data-severity={item.severity} data-testid="blocker-item">
      <Icon size={16} color={colour} style={{ flex: 'none', marginTop: 2 }} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <Text size="sm">{item.message}</Text>
        {detail && (
          <Text size="xs" c="dimmed">
            {detail}
          </Text>
        )}
      </div>
      <Anchor component={Link} to={action.to} size="sm" style={{ flex: 'none' }}>
        {action.label}
      </Anchor>
    </Group>
  );
}

export function BlockerPanel({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const { checks } = run;
  const raven = run.settings?.raven;
  const forcingReasons = checks.forcingReady === false ? (checks.forcing?.messages ?? []) : [];
  const { errors, warnings } = blockerLists({
    refused: run.refusal?.errors,
    check: checks.modelCheck.data,
    setup: checks.setup,
    forcingReasons,
    raven: { available: run.ravenAvailable, message: raven?.message },
  });
  const text = panelText({
    checkState: checks.modelCheckState,
    checkValid: checks.modelCheck.data?.is_valid === true,
    checkError: checks.modelCheck.isError ? errorMessage(checks.modelCheck.error) : undefined,
    setupCanRun: checks.setup?.canRun ?? true,
    forcingReady: checks.forcingReady ?? true,
    ravenAvailable: run.ravenAvailable,
    ravenMessage: raven?.message,
    refused: run.refusal !== null,
    errors,
    warnings,
  });
  if (text.hidden) return null;

  const loadedCleanly = checks.modelCheckState === 'loaded';
  const configuredPath = raven?.configured_path || raven?.path;
  // Forcing skips only the server's own checks: what disables a run still does.
  const canForce = errors.length > 0 && !run.disabled && !run.inProgress;
  const row = (item: BlockerItem) => <ItemRow key={item.id} item={item} projectId={projectId} files={checks.fileNames} configuredPath={configuredPath} />;

  return (
    <>
      <Alert
        id={BLOCKERS_ID}
        data-testid={BLOCKERS_ID}
        color={text.tone === 'error' ? 'red' : 'yellow'}
        variant="light"
        icon={text.tone === 'error' ? <IconAlertCircle size={18} /> : <IconAlertTriangle size={18} />}
        title={text.title}
      >
        <Stack gap="sm">
          <Group justify="space-between" align="flex-start" wrap="nowrap">
            <Text size="sm">{text.description}</Text>
            {!text.ravenOnly && (
              <Group gap="xs" wrap="nowrap" style={{ flex: 'none' }}>
                {canForce && (
                  <Button size="xs" variant="default" leftSection={<IconPlayerPlay size={14} />} onClick={() => void run.startRun({ force: true })}>
                    Run anyway
                  </Button>
                )}
                <Button
                  size="xs"
                  variant="default"
                  leftSection={<IconRefresh size={14} />}
                  loading={checks.modelCheck.isFetching}
                  disabled={checks.modelCheck.isFetching}
                  onClick={() => void checks.modelCheck.refetch()}
                >
                  Recheck
                </Button>
                {errors.length > 0 && (
                  <Button size="xs" variant="default" component={Link} to={`/project/${projectId}/config`}>
                    Open Model setup
                  </Button>
                )}
              </Group>
            )}
          </Group>
          {text.ravenOnly ? (
            <RavenPathEditor configured={configuredPath} />
          ) : loadedCleanly ? (
            <Stack gap={8}>
              {errors.map(row)}
              {warnings.map(row)}
            </Stack>
          ) : (
            !run.ravenAvailable && <RavenPathEditor configured={configuredPath} />
          )}
        </Stack>
      </Alert>
      {errors.length > 0 && forcingReasons.length > 0 && checks.mainRvt && (
        <Text size="sm" c="dimmed">
          Missing climate files referenced by {checks.mainRvt}.
        </Text>
      )}
    </>
  );
}
