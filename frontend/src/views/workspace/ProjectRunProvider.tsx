// The run state of the open project: starting, following and stopping a Raven run, shared
// by the panels, the console, the palette and the views.
import { List, Text } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import { errorMessage } from '../../api/client';
import { diagnosticsApi, executionApi } from '../../api/execution';
import { useSettingsSnapshot } from '../../api/queries';
import type { ExecutionRecord, SettingsSnapshot } from '../../api/types';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { useSettingsDialog } from '../../app/contexts/SettingsDialogProvider';
import { executionsOf } from '../../app/shell/CommandPalette';
import { PAGE_EVENTS } from '../../app/shell/commandPaletteEvents';
import { hasMod } from '../../app/shell/keys';
import { projectPath } from '../../lib/projectPages';
import { useModelFilesWorkspace } from '../model-config/ModelFilesWorkspace';
import { activeRun, executionId, newestFirst, preflightErrors, problemLine } from './runRecords';
import { MAX_LINES, useRunSocket } from './runSocket';

export interface BlockedAction {
  label: string;
  run(): void;
}

export interface ProjectRunValue {
  startRun(): Promise<void>;
  stopRun(): Promise<void>;
  canStop: boolean;
  stopping: boolean;
  runInProgress: boolean;
  runDisabled: boolean;
  startBlocked: boolean;
  blockedHeaderAction: BlockedAction | null;
  currentExecution: ExecutionRecord | undefined;
  latestExecution: ExecutionRecord | undefined;
  executions: ExecutionRecord[];
  executionLogs: string[];
  liveFeedLabel: string;
  preflight: unknown;
  settings: SettingsSnapshot | undefined;
  ravenAvailable: boolean;
  hasUnsavedEdits: boolean;
  consoleOpen: boolean;
  setConsoleOpen(open: boolean): void;
}

const ProjectRunContext = createContext<ProjectRunValue | null>(null);

function logLines(answer: unknown): string[] {
  if (Array.isArray(answer)) return answer.map(String);
  const record = answer as { logs?: unknown; lines?: unknown } | undefined;
  const list = record?.logs ?? record?.lines;
  return Array.isArray(list) ? list.map((l) => (typeof l === 'string' ? l : String((l as { message?: string }).message ?? l))) : [];
}

export function ProjectRunProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const notify = useNotify();
  const confirm = useConfirm();
  const { openSettings } = useSettingsDialog();
  const files = useModelFilesWorkspace();
  const settings = useSettingsSnapshot();
  const preflight = useQuery({ queryKey: ['preflight', projectId], queryFn: () => diagnosticsApi.validateModel(projectId, false), staleTime: 15_000, retry: false });
  const [following, setFollowing] = useState(false);
  const runs = useQuery({
    queryKey: ['executions', projectId],
    queryFn: () => executionApi.getProjectExecutions(projectId),
    refetchInterval: following ? 3000 : false,
    retry: false,
  });
  const executions = useMemo(() => newestFirst(executionsOf(runs.data)), [runs.data]);
  const current = activeRun(executions);
  const latest = executions[0];
  const runInProgress = current !== undefined;
  useEffect(() => setFollowing(runInProgress), [runInProgress]);

  const socket = useRunSocket(executionId(current));
  const latestId = executionId(latest);
  const logs = useQuery({
    queryKey: ['execution-logs', latestId],
    queryFn: () => executionApi.getLogs(latestId!, 2000),
    enabled: Boolean(latestId) && !socket.connected,
    refetchInterval: runInProgress && !socket.connected ? 3000 : false,
    retry: false,
  });
  const executionLogs = (socket.connected ? socket.lines : logLines(logs.data)).slice(-MAX_LINES);

  const [consoleOpen, setConsoleOpenState] = useState(false);
  const userOpened = useRef(false);
  const setConsoleOpen = useCallback((open: boolean) => {
    userOpened.current = open;
    setConsoleOpenState(open);
  }, []);
  const [stopping, setStopping] = useState(false);

  // A run that ends: say how, check its health, and close the console unless the user opened it.
  const previous = useRef<ExecutionRecord | undefined>(undefined);
  useEffect(() => {
    const before = previous.current;
    previous.current = current;
    if (!before || current) return;
    const ended = executions.find((r) => executionId(r) === executionId(before));
    setStopping(false);
    if (!ended) return;
    if (ended.status === 'completed') {
      notify.success('Run completed', 'Results are ready', 'simulation_complete');
      void diagnosticsApi.healthCheck(projectId).catch(() => {});
      if (settings.data?.preferences && (settings.data.preferences.simulation as { auto_open_results?: unknown } | undefined)?.auto_open_results === true) {
        navigate(projectPath(projectId, '/results'));
      }
      const timer = setTimeout(() => !userOpened.current && setConsoleOpenState(false), 2500);
      return () => clearTimeout(timer);
    }
    if (ended.status === 'cancelled') notify.info('Model execution cancelled', 'Execution stopped');
    else notify.error('Model execution failed', ended.message || ended.error || 'Check logs for details', 'simulation_error');
    return undefined;
  }, [current, executions, navigate, notify, projectId, settings.data]);

  const ravenAvailable = settings.data?.raven?.available === true;
  let blockedHeaderAction: BlockedAction | null = null;
  if (!runInProgress && !preflight.isPending) {
    if (settings.isSuccess && !ravenAvailable) blockedHeaderAction = { label: 'Set Raven path', run: () => openSettings({ tab: 'raven', projectId }) };
    else if (preflight.isError) blockedHeaderAction = { label: 'Review blockers', run: () => navigate(`${projectPath(projectId, '/run')}#run-preflight-blockers`) };
  }
  const startBlocked = blockedHeaderAction !== null;
  const runDisabled = runInProgress || startBlocked || preflight.isPending;

  const startRun = useCallback(async () => {
    if (files.hasUnsavedEdits) {
      try {
        await files.saveAllDrafts();
      } catch (error) {
        notify.error('Could not save edits before running', errorMessage(error));
        return;
      }
    }
    let force = false;
    const check = await client.fetchQuery({ queryKey: ['preflight', projectId], queryFn: () => diagnosticsApi.validateModel(projectId, false), staleTime: 0 }).catch(() => undefined);
    const errors = preflightErrors(check);
    if (errors.length > 0) {
      const title = errors.length === 1 ? 'This problem will likely stop Raven' : `${errors.length} problems will likely stop Raven`;
      const go = await confirm({
        title,
        description: (
          <>
            <List size="sm" spacing={4}>
              {errors.slice(0, 4).map((p, i) => (
                <List.Item key={i}>{problemLine(p)}</List.Item>
              ))}
            </List>
            {errors.length > 4 && (
              <Text size="sm" c="dimmed" mt="xs">
                …and {errors.length - 4} more in the Problems tab.
              </Text>
            )}
          </>
        ),
        confirmLabel: 'Run anyway',
        cancelLabel: 'Fix first',
      });
      if (!go) return;
      force = true;
    }
    setConsoleOpenState(true);
    try {
      await executionApi.execute(projectId, {}, force);
      notify.info('Model execution started', 'Streaming Raven output…');
      setFollowing(true);
      await client.invalidateQueries({ queryKey: ['executions', projectId] });
    } catch (error) {
      notify.error('Failed to start execution', errorMessage(error));
    }
  }, [client, confirm, files, notify, projectId]);

  const stopRun = useCallback(async () => {
    const id = executionId(current);
    if (!id) return;
    setStopping(true);
    try {
      await executionApi.cancel(id);
      await client.invalidateQueries({ queryKey: ['executions', projectId] });
    } catch (error) {
      setStopping(false);
      notify.error('Could not stop the run', errorMessage(error));
    }
  }, [client, current, notify, projectId]);

  useEffect(() => {
    const run = () => !runDisabled && void startRun();
    const stop = () => void stopRun();
    const onKey = (event: KeyboardEvent) => {
      if (!hasMod(event) || event.key !== 'Enter') return;
      event.preventDefault();
      if (blockedHeaderAction) blockedHeaderAction.run();
      else run();
    };
    window.addEventListener(PAGE_EVENTS.runModel, run);
    window.addEventListener(PAGE_EVENTS.stopRun, stop);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener(PAGE_EVENTS.runModel, run);
      window.removeEventListener(PAGE_EVENTS.stopRun, stop);
      window.removeEventListener('keydown', onKey);
    };
  }, [runDisabled, startRun, stopRun, blockedHeaderAction]);

  const value: ProjectRunValue = {
    startRun,
    stopRun,
    canStop: runInProgress && !stopping,
    stopping,
    runInProgress,
    runDisabled,
    startBlocked,
    blockedHeaderAction,
    currentExecution: current,
    latestExecution: latest,
    executions,
    executionLogs,
    liveFeedLabel: socket.connected ? 'Live' : 'Updating every 3s',
    preflight: preflight.data,
    settings: settings.data,
    ravenAvailable,
    hasUnsavedEdits: files.hasUnsavedEdits,
    consoleOpen,
    setConsoleOpen,
  };
  return <ProjectRunContext.Provider value={value}>{children}</ProjectRunContext.Provider>;
}

export function useProjectRun(): ProjectRunValue {
  const value = useContext(ProjectRunContext);
  if (!value) throw new Error('useProjectRun must be used within ProjectRunProvider');
  return value;
}
