// The Diagnostics view: the notices of the output folder, the checks on what the last run
// wrote (with Raven's own errors) and the findings in the model files.
import { Alert, Anchor, Badge, Button, Collapse, Group, Stack, Text, ThemeIcon } from '@mantine/core';
import { IconAlertTriangle, IconCheck, IconCircleDashed, IconRefresh, IconX } from '@tabler/icons-react';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';

import { diagnosticsApi } from '../../api/execution';
import { type CheckRow, type CheckState, integrityNotices, lastRunRows, lastRunSummary, modelFilesCheck, type ModelFinding, type Notice, noticeSignature } from './checks';
import { Card, Loading } from './parts';
import { resultKeys, useIntegrity } from './queries';
import { useResultsPage } from './ResultsContext';
import { plural } from './texts';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';

const REFRESH_MS = 30_000;

const STATE_LOOK: Record<CheckState, { color: string; icon: typeof IconCheck; label: string }> = {
  passed: { color: 'teal', icon: IconCheck, label: 'Passed' },
  warning: { color: 'yellow', icon: IconAlertTriangle, label: 'Warning' },
  failed: { color: 'red', icon: IconX, label: 'Failed' },
  'not-checked': { color: 'gray', icon: IconCircleDashed, label: 'Not checked' },
};

const SEVERITY_COLOR: Record<string, string> = { error: 'red', warning: 'yellow', info: 'blue', advisory: 'blue' };

/** Validation, then the diagnosis; a failed diagnosis leaves only the validation. */
function useChecks(projectId: string) {
  return useQuery({
    queryKey: resultKeys.checks(projectId),
    queryFn: async () => {
      const validation = await diagnosticsApi.validateModel(projectId, false);
      const diagnosis = await diagnosticsApi.diagnose(projectId, '').catch(() => null);
      return { validation, diagnosis };
    },
    refetchInterval: REFRESH_MS,
    staleTime: 0,
    retry: false,
  });
}

function NoticeCard({ notice, onOpen, onDismiss }: { notice: Notice; onOpen(file: string): void; onDismiss(): void }) {
  const [open, setOpen] = useState(false);
  const color = SEVERITY_COLOR[notice.severity] ?? 'gray';
  return (
    <Alert color={color} variant="light" data-testid="integrity-notice" title={<Badge size="xs" color={color}>{notice.severity}</Badge>}>
      <Text size="sm">{notice.message}</Text>
      {open && (
        <Stack gap={2} mt="xs" data-testid="notice-preview">
          {notice.preview.map((line, i) => (
            <Group key={i} gap={6} wrap="nowrap" align="flex-start">
              <Badge size="xs" variant="outline" className="log-tag" color={SEVERITY_COLOR[line.tag] ?? 'gray'}>
                {line.tag}
              </Badge>
              <Text size="xs" ff="monospace">
                {line.text}
              </Text>
            </Group>
          ))}
        </Stack>
      )}
      <Group gap="xs" mt="xs">
        {notice.preview.length > 0 && (
          <Button size="compact-xs" variant="subtle" onClick={() => setOpen((o) => !o)}>
            {open ? 'Hide lines' : `Show ${plural(notice.preview.length, 'line', 'lines')}`}
          </Button>
        )}
        {notice.file && (
          <Button size="compact-xs" variant="subtle" onClick={() => onOpen(notice.file!)}>
            View log
          </Button>
        )}
        <Button size="compact-xs" variant="subtle" color="gray" onClick={onDismiss}>
          Dismiss
        </Button>
      </Group>
    </Alert>
  );
}

function CheckLine({ row, onOpen }: { row: CheckRow; onOpen(file: string): void }) {
  const look = STATE_LOOK[row.state];
  const Icon = look.icon;
  return (
    <Group gap="sm" wrap="nowrap" align="flex-start" data-testid={`check-${row.id}`} data-state={row.state}>
      <ThemeIcon size="sm" radius="xl" variant="light" color={look.color} aria-label={look.label}>
        <Icon size={12} />
      </ThemeIcon>
      <div className="check-text">
        <Text size="sm">{row.title}</Text>
        {row.detail && (
          <Text size="xs" c="dimmed">
            {row.detail}
          </Text>
        )}
      </div>
      {row.logFile && (
        <Anchor size="xs" component="button" type="button" onClick={() => onOpen(row.logFile!)}>
          View log
        </Anchor>
      )}
    </Group>
  );
}

function Finding({ finding }: { finding: ModelFinding }) {
  const color = finding.severity === 'error' ? 'red' : finding.severity === 'warning' ? 'yellow' : 'blue';
  return (
    <Group gap="sm" wrap="nowrap" align="flex-start" data-testid="model-finding">
      <Badge size="xs" color={color} variant="light" w={64}>
        {finding.severity === 'info' ? 'note' : finding.severity}
      </Badge>
      <div>
        <Text size="sm">{finding.message}</Text>
        {finding.detail && (
          <Text size="xs" c="dimmed">
            {finding.detail}
          </Text>
        )}
      </div>
    </Group>
  );
}

function ModelFilesCard({ validation }: { validation: unknown }) {
  const [showNotes, setShowNotes] = useState(false);
  const check = modelFilesCheck(validation);
  const none = check.findings.length === 0 && check.notes.length === 0;
  return (
    <Card title="Model files" description={check.counts} testId="model-files-card">
      {none ? (
        <Text size="sm" c="dimmed">
          No problems found in the model files
        </Text>
      ) : (
        <Stack gap="xs">
          {check.findings.map((f, i) => (
            <Finding key={i} finding={f} />
          ))}
          {check.notes.length > 0 && (
            <>
              <Button size="compact-xs" variant="subtle" w="fit-content" onClick={() => setShowNotes((s) => !s)}>
                {showNotes ? 'Hide notes' : `Show ${plural(check.notes.length, 'note', 'notes')}`}
              </Button>
              <Collapse expanded={showNotes}>
                <Stack gap="xs">
                  {check.notes.map((f, i) => (
                    <Finding key={i} finding={f} />
                  ))}
                </Stack>
              </Collapse>
            </>
          )}
        </Stack>
      )}
    </Card>
  );
}

export function DiagnosticsView() {
  const { projectId, state, update, openFile } = useResultsPage();
  const integrity = useIntegrity(projectId);
  const checks = useChecks(projectId);
  const notices = integrityNotices(integrity.data);
  const signature = noticeSignature(notices);
  const rows = checks.data ? lastRunRows(checks.data.diagnosis, integrity.data) : undefined;

  return (
    <Stack gap="md" p="md">
      {state.dismissed !== signature && notices.map((n, i) => <NoticeCard key={i} notice={n} onOpen={openFile} onDismiss={() => update({ dismissed: signature })} />)}
      <Group justify="flex-end">
        <Button size="xs" variant="default" leftSection={<IconRefresh size={14} />} loading={checks.isFetching} onClick={() => void checks.refetch()}>
          Refresh
        </Button>
      </Group>
      {checks.isPending ? (
        <Loading text="Running checks…" />
      ) : checks.isError ? (
        <LoadErrorAlert title="Could not run the checks" error={checks.error} onRetry={() => void checks.refetch()} testId="checks-failed" />
      ) : (
        <>
          <Card title="Last run" description={rows ? lastRunSummary(rows) : undefined} testId="last-run-card">
            {rows ? (
              <Stack gap="sm">
                {rows.map((row) => (
                  <CheckLine key={row.id} row={row} onOpen={openFile} />
                ))}
              </Stack>
            ) : (
              <div data-testid="no-run">
                <Text size="sm" fw={500}>
                  No run to check yet
                </Text>
                <Text size="sm" c="dimmed">
                  Run the model, then come back for checks on its output.
                </Text>
              </div>
            )}
          </Card>
          <ModelFilesCard validation={checks.data.validation} />
        </>
      )}
    </Stack>
  );
}
