// The run state of the open project: starting and stopping runs, following the run in
// progress over its WebSocket with the run list as a second source, and turning the end
// of a run into banners, notices and console changes. Every view of the project reads it.
import { type QueryClient, useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, type RefObject, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import { errorMessage } from '../api/client';
import { diagnosticsApi, executionApi, type ExecutionView, type ModelCheck, type PreflightRefusal } from '../api/execution';
import { queryKeys, useEffectivePreferences } from '../api/queries';
import type { Project, SettingsSnapshot } from '../api/types';
import { useConfirm } from '../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../app/contexts/notify';
import { section } from '../lib/preferences';
import { projectPath } from '../lib/projectPages';
import { type ConnectionState, ExecutionSocket } from './executionSocket';
import { BLOCKERS_ID, type BlockedAction, focusFirstBlocker, useBlockedAction, useRavenTest, useRunShortcuts } from './runActions';
import { deriveRun, type RunDerived } from './runDerived';
import { readHealth, type RunHealth } from './runHealth';
import {
  appendLine,
  firstErrorIndex,
  firstErrorLine,
  type FinalStatus,
  isFinalStatus,
  joinBackfill,
  logLines,
  readRunMessage,
  withEnd,
  withView,
} from './runMessages';
import { confirmTitle, preflightRefusal, ProblemList } from './startChecks';
import { modelCheckKey, type RunChecks, useRunChecks } from './useRunChecks';

export interface CompletionBanner {
  executionId: string;
  message: string;
  warnings: string[] | null;
  healthLoading: boolean;
  health: RunHealth | null;
}

export interface FailureBanner {
  executionId?: string;
  status: 'failed' | 'cancelled';
  message: string;
  firstError: string | null;
}

export interface ProjectRunValue extends RunDerived {
  projectId: string;
  runs: ExecutionView[];
  runList: { isError: boolean; error: unknown; refetch(): void };
  checks: RunChecks;
  settings: SettingsSnapshot | undefined;
  ravenAvailable: boolean;
  blockedAction: BlockedAction | null;
  /** The errors of the last start the server refused for its pre-run checks. */
  refusal: PreflightRefusal | null;
  lines: string[];
  connection: ConnectionState;
  completion: CompletionBanner | null;
  failure: FailureBanner | null;
  /** The run of this session started past the pre-run checks ("Run anyway"), if any. */
  forcedRunId: string | null;
  setCompletion(banner: CompletionBanner | null): void;
  setFailure(banner: FailureBanner | null): void;
  starting: boolean;
  stopping: boolean;
  testingRaven: boolean;
  hasUnsavedEdits: boolean;
  startRun(options?: { force?: boolean }): Promise<void>;
  /** "Run again": clears the banners and the handled marker, then starts. */
  runAgain(): Promise<void>;
  stopRun(): Promise<void>;
  testRaven(): Promise<void>;
  /** What the run control, Ctrl+Enter and the palette's "Run model" do. */
  trigger(): void;
  consoleOpen: boolean;
  /** The user's own opening or closing of the console. */
  setConsoleOpen(open: boolean): void;
  outputRef: RefObject<HTMLDivElement | null>;
  stickToBottom: RefObject<boolean>;
}

const ProjectRunContext = createContext<ProjectRunValue | null>(null);

export const runListKey = queryKeys.executions;

const CONSOLE_CLOSE_MS = 2500;
const POLL_MS = 3000;

/** Raven's output changed: every answer of the project read from it is stale. */
function refreshResults(client: QueryClient, projectId: string) {
  const unaffected = new Set(['model-files', 'data-catalog', 'executions', 'backend-preflight', 'project-preferences']);
  void client.invalidateQueries({ predicate: (q) => q.queryKey[1] === projectId && !unaffected.has(String(q.queryKey[0])) });
}

/** Shown lines follow the output at most this often, however fast Raven prints. */
const LINES_FLUSH_MS = 50;

/**
 * The output lines: the handlers read and change them at once, while the views see them
 * in batches, so that a chatty run does not redraw the workspace for every line.
 */
function useLines() {
  const [lines, setState] = useState<string[]>([]);
  const current = useRef<string[]>([]);
  const flush = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const update = useCallback((change: (old: string[]) => string[]) => {
    current.current = change(current.current);
    if (flush.current !== undefined) return;
    flush.current = setTimeout(() => {
      flush.current = undefined;
      setState(current.current);
    }, LINES_FLUSH_MS);
  }, []);
  useEffect(() => () => clearTimeout(flush.current), []);
  return { lines, current, update };
}

export function ProjectRunProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const notify = useNotify();
  const confirm = useConfirm();
  const checks = useRunChecks(projectId);
  const { preferences } = useEffectivePreferences(projectId);
  const autoOpenResults = section(preferences, 'simulation').auto_open_results === true;

  const [currentId, setCurrentId] = useState<string | null>(null);
  const followed = useRef<string | null>(null);
  const { lines, current: linesNow, update: updateLines } = useLines();
  const socketLines = useRef(0);
  const [completion, setCompletion] = useState<CompletionBanner | null>(null);
  const [forcedRunId, setForcedRunId] = useState<string | null>(null);
  const [failure, setFailure] = useState<FailureBanner | null>(null);
  const [handled, setHandledState] = useState<string | null>(null);
  const handledNow = useRef<string | null>(null);
  const [connection, setConnection] = useState<ConnectionState>('disconnected');
  const [refusal, setRefusal] = useState<PreflightRefusal | null>(null);
  const [starting, setStarting] = useState(false);
  const startingNow = useRef(false);
  const [stopping, setStopping] = useState(false);
  const [consoleOpen, setConsoleOpenState] = useState(false);
  const openedByHand = useRef(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const outputRef = useRef<HTMLDivElement | null>(null);
  const stickToBottom = useRef(true);

  const runList = useQuery({
    queryKey: runListKey(projectId),
    queryFn: () => executionApi.getProjectExecutions(projectId),
    refetchInterval: currentId ? POLL_MS : false,
    refetchOnWindowFocus: false,
    retry: false,
  });
  const runs = useMemo(() => (Array.isArray(runList.data) ? runList.data : []), [runList.data]);

  const setHandled = useCallback((marker: string | null) => {
    handledNow.current = marker;
    setHandledState(marker);
  }, []);

  const follow = useCallback(
    (id: string | null) => {
      if (followed.current === id) return;
      followed.current = id;
      socketLines.current = 0;
      if (id) updateLines(() => []);
      setCurrentId(id);
    },
    [updateLines],
  );

  const derived = deriveRun({
    runs,
    currentId,
    handled,
    completionShown: completion !== null,
    startPending: starting,
    modelCheck: checks.modelCheckState,
    setupCanRun: checks.setup?.canRun,
    forcingReady: checks.forcingReady,
    settingsLoaded: checks.settings.isSuccess,
    ravenAvailable: checks.ravenAvailable,
  });

  const refreshRuns = useCallback(() => {
    void client.invalidateQueries({ queryKey: queryKeys.project(projectId) });
    return client.invalidateQueries({ queryKey: runListKey(projectId) });
  }, [client, projectId]);

  /** Brings the first ERROR line to the middle of the console, once it is drawn. */
  const revealFirstError = useCallback(() => {
    stickToBottom.current = false;
    const at = firstErrorIndex(linesNow.current);
    if (at < 0) return;
    setTimeout(() => outputRef.current?.querySelector(`[data-line="${at}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' }), 50);
  }, [linesNow]);

  const closeConsoleSoon = useCallback(() => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => {
      if (!openedByHand.current) setConsoleOpenState(false);
    }, CONSOLE_CLOSE_MS);
  }, []);
  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const showCompletion = useCallback(
    (id: string, view: ExecutionView) => {
      refreshResults(client, projectId);
      const warnings = Array.isArray(view.diagnostics_warnings) && view.diagnostics_warnings.length > 0 ? view.diagnostics_warnings : null;
      setCompletion({ executionId: id, message: view.message || 'Results are ready to review', warnings, healthLoading: true, health: null });
      setFailure(null);
      notify.success('Run completed', 'Results are ready', 'simulation_complete');
      const settle = (health: RunHealth | null) =>
        setCompletion((banner) => (banner?.executionId === id ? { ...banner, healthLoading: false, health } : banner));
      diagnosticsApi.healthCheck(projectId).then((answer) => settle(readHealth(answer)), () => settle(null));
      if (autoOpenResults) navigate(projectPath(projectId, '/results'));
      closeConsoleSoon();
    },
    [autoOpenResults, client, closeConsoleSoon, navigate, notify, projectId],
  );

  /**
   * The whole log once a run has ended: a run that ends before its socket is connected,
   * or whose socket fell behind, would otherwise leave the console short and the banner
   * without Raven's first error.
   */
  const completeLog = useCallback(
    (id: string) => {
      executionApi.getLogs(id, 2000).then(
        (answer) => {
          const full = logLines(answer);
          if (followed.current || startingNow.current || full.length === 0 || full.length < linesNow.current.length) return;
          updateLines(() => full);
          const first = firstErrorLine(full);
          if (!first) return;
          setFailure((banner) => (banner?.executionId === id && banner.firstError === null ? { ...banner, firstError: first } : banner));
          if (handledNow.current === `${id}:failed`) revealFirstError();
        },
        () => {},
      );
    },
    [linesNow, revealFirstError, updateLines],
  );

  /** The end of the followed run, acted on once per run and final status. */
  const handleEnd = useCallback(
    (id: string, status: FinalStatus, view: ExecutionView) => {
      const marker = `${id}:${status}`;
      if (handledNow.current !== marker) {
        setHandled(marker);
        client.setQueryData<ExecutionView[]>(runListKey(projectId), (old) => withEnd(old, id, status, view.message));
        client.setQueryData<Project>(queryKeys.project(projectId), (old) => (old ? { ...old, status: status === 'cancelled' ? 'idle' : status } : old));
        void refreshRuns();
        if (status === 'completed') {
          showCompletion(id, view);
        } else if (status === 'failed') {
          const message = view.error || view.message || 'Check logs for details';
          setCompletion(null);
          setFailure({ executionId: id, status: 'failed', message, firstError: firstErrorLine(linesNow.current) });
          notify.error('Model execution failed', message, 'simulation_error');
          revealFirstError();
        } else {
          setCompletion(null);
          setFailure({ executionId: id, status: 'cancelled', message: 'Execution stopped', firstError: null });
          notify.info('Model execution cancelled', 'Execution stopped');
        }
        follow(null);
        completeLog(id);
        return;
      }
      follow(null);
    },
    [client, completeLog, follow, linesNow, notify, projectId, refreshRuns, revealFirstError, setHandled, showCompletion],
  );

  const onMessage = useCallback(
    (id: string, raw: unknown) => {
      if (followed.current !== id) return;
      const message = readRunMessage(raw);
      if (message.kind === 'log') {
        socketLines.current += 1;
        updateLines((old) => appendLine(old, message.line));
        if (message.view) client.setQueryData<ExecutionView[]>(runListKey(projectId), (old) => withView(old, message.view!));
      } else if (message.kind === 'view') {
        if (isFinalStatus(message.view.status)) handleEnd(id, message.view.status, message.view);
        else client.setQueryData<ExecutionView[]>(runListKey(projectId), (old) => withView(old, message.view));
      }
    },
    [client, handleEnd, projectId, updateLines],
  );
  const onMessageNow = useRef(onMessage);
  onMessageNow.current = onMessage;

  // The socket of the followed run.
  useEffect(() => {
    if (!currentId) {
      setConnection('disconnected');
      return undefined;
    }
    const socket = new ExecutionSocket(executionApi.socketUrl(currentId), {
      onMessage: (message) => onMessageNow.current(currentId, message),
      onState: setConnection,
    });
    return () => socket.dispose();
  }, [currentId]);

  /** The followed run's log from the logs route, joined with what the socket brought meanwhile. */
  const backfill = useCallback(
    (id: string) => {
      const asked = socketLines.current;
      executionApi.getLogs(id, 2000).then(
        (answer) => {
          const lines = logLines(answer);
          if (followed.current !== id || lines.length === 0) return;
          const since = Math.min(socketLines.current - asked, linesNow.current.length);
          updateLines((old) => joinBackfill(lines, since > 0 ? old.slice(old.length - since) : []));
        },
        () => {},
      );
    },
    [linesNow, updateLines],
  );

  // On every change of the connection, and once it is connected too: the socket only
  // brings what is published after it subscribed.
  useEffect(() => {
    if (currentId) backfill(currentId);
  }, [backfill, connection, currentId]);

  // Without a connected socket the log also follows every poll of the run list.
  const polledAt = runList.dataUpdatedAt;
  const connectionNow = useRef(connection);
  connectionNow.current = connection;
  useEffect(() => {
    if (currentId && connectionNow.current !== 'connected') backfill(currentId);
  }, [backfill, currentId, polledAt]);

  // The run list shows the followed run ended while the socket is down: leave it, without
  // a banner. A connected socket brings the end itself, and so does one still connecting:
  // its first frame is the run's view, ended or not (a run can end before its socket opens).
  useEffect(() => {
    if (!currentId || connection === 'connected' || connection === 'connecting') return;
    const entry = runs.find((r) => r.execution_id === currentId);
    if (!entry || !isFinalStatus(entry.status)) return;
    follow(null);
    completeLog(currentId);
  }, [completeLog, connection, currentId, follow, runs]);

  // A run that is going on without being followed (started before the project was opened,
  // or elsewhere) is taken up.
  const liveActiveId = derived.liveActive?.execution_id;
  useEffect(() => {
    if (!currentId && !startingNow.current && liveActiveId) follow(liveActiveId);
  }, [currentId, follow, liveActiveId]);

  // The last run's log, and its banner when it failed or was cancelled, for a console
  // that shows nothing (a project just opened).
  const shownLatest = useRef<string | null>(null);
  const latest = derived.latest;
  useEffect(() => {
    if (!latest || !isFinalStatus(latest.status) || currentId || startingNow.current || linesNow.current.length > 0) return;
    if (shownLatest.current === latest.execution_id) return;
    shownLatest.current = latest.execution_id;
    const id = latest.execution_id;
    const raise = () => {
      if (followed.current || startingNow.current || handledNow.current?.startsWith(`${id}:`)) return;
      if (latest.status === 'failed') {
        setFailure((banner) => banner ?? { executionId: id, status: 'failed', message: latest.error || latest.message || 'Check logs for details', firstError: firstErrorLine(linesNow.current) });
        revealFirstError();
      } else if (latest.status === 'cancelled') {
        setFailure((banner) => banner ?? { executionId: id, status: 'cancelled', message: 'Execution stopped', firstError: null });
      }
    };
    executionApi.getLogs(id, 2000).then(
      (answer) => {
        const shown = logLines(answer);
        if (!followed.current && !startingNow.current && shown.length > 0) updateLines(() => shown);
        raise();
      },
      raise,
    );
  }, [currentId, latest, linesNow, revealFirstError, updateLines]);

  const startRun = useCallback(
    async ({ force = false }: { force?: boolean } = {}) => {
      if (startingNow.current) return;
      startingNow.current = true;
      setStarting(true);
      try {
        if (checks.workspace.hasUnsavedEdits) {
          try {
            await checks.workspace.saveAllDrafts();
          } catch (error) {
            notify.error('Could not save edits before running', errorMessage(error));
            return;
          }
        }
        openedByHand.current = false;
        clearTimeout(closeTimer.current);
        setConsoleOpenState(true);
        let forced = force;
        if (!forced) {
          const check = await diagnosticsApi.validateModel(projectId, false).then(
            (answer) => {
              client.setQueryData<ModelCheck>(modelCheckKey(projectId), answer);
              return answer;
            },
            () => undefined,
          );
          if (check && check.is_valid === false) {
            const errors = Array.isArray(check.errors) ? check.errors : [];
            // Nothing is under way while the user decides.
            setStarting(false);
            const go = await confirm({
              title: confirmTitle(errors.length),
              description: <ProblemList errors={errors} />,
              confirmLabel: 'Run anyway',
              cancelLabel: 'Fix first',
            });
            if (!go) {
              // "Fix first": to the list of what to fix, the first of it focused.
              navigate(`${projectPath(projectId, '/run')}#${BLOCKERS_ID}`);
              focusFirstBlocker();
              return;
            }
            setStarting(true);
            forced = true;
          }
        }
        try {
          const view = await executionApi.start(projectId, forced);
          if (typeof view?.execution_id === 'string') {
            setForcedRunId(forced ? view.execution_id : null);
            setHandled(null);
            stickToBottom.current = true;
            setCompletion(null);
            setFailure(null);
            setRefusal(null);
            client.setQueryData<ExecutionView[]>(runListKey(projectId), (old) => withView(old ?? [], view));
            follow(view.execution_id);
            notify.info('Model execution started', 'Streaming Raven output…');
          }
        } catch (error) {
          setRefusal(preflightRefusal(error));
          notify.error('Failed to start execution', errorMessage(error));
        }
        void refreshRuns();
      } finally {
        startingNow.current = false;
        setStarting(false);
      }
    },
    [checks.workspace, client, confirm, follow, notify, projectId, refreshRuns, setHandled],
  );

  const runAgain = useCallback(async () => {
    setCompletion(null);
    setFailure(null);
    setHandled(null);
    await startRun();
  }, [setHandled, startRun]);

  const stoppingNow = useRef(false);
  const stopId = derived.stopId;
  const stopRun = useCallback(async () => {
    if (!stopId || stoppingNow.current) return;
    stoppingNow.current = true;
    setStopping(true);
    try {
      await executionApi.cancel(stopId);
    } catch (error) {
      notify.error('Could not stop the run', errorMessage(error));
    }
    await refreshRuns();
    stoppingNow.current = false;
    setStopping(false);
  }, [notify, refreshRuns, stopId]);

  const { testRaven, testingRaven } = useRavenTest(checks.settings.data?.raven);

  const blockedAction = useBlockedAction(projectId, derived.blocked);

  const trigger = useCallback(() => {
    if (derived.inProgress) return;
    if (derived.startBlocked && blockedAction) blockedAction.run();
    else if (!derived.disabled) void startRun();
  }, [blockedAction, derived.disabled, derived.inProgress, derived.startBlocked, startRun]);

  const canStop = derived.canStop;
  useRunShortcuts(trigger, () => canStop && void stopRun());

  const setConsoleOpen = useCallback((open: boolean) => {
    openedByHand.current = open;
    clearTimeout(closeTimer.current);
    setConsoleOpenState(open);
  }, []);

  const value: ProjectRunValue = {
    ...derived,
    projectId,
    runs,
    runList: { isError: runList.isError, error: runList.error, refetch: () => void runList.refetch() },
    checks,
    settings: checks.settings.data,
    ravenAvailable: checks.ravenAvailable,
    blockedAction,
    refusal,
    lines,
    connection,
    completion,
    forcedRunId,
    failure,
    setCompletion,
    setFailure,
    starting,
    stopping,
    testingRaven,
    hasUnsavedEdits: checks.workspace.hasUnsavedEdits,
    startRun,
    runAgain,
    stopRun,
    testRaven,
    trigger,
    consoleOpen,
    setConsoleOpen,
    outputRef,
    stickToBottom,
  };
  return <ProjectRunContext.Provider value={value}>{children}</ProjectRunContext.Provider>;
}

export function useProjectRun(): ProjectRunValue {
  const value = useContext(ProjectRunContext);
  if (!value) throw new Error('useProjectRun must be used within ProjectRunProvider');
  return value;
}

/** The run state when the view sits inside a project workspace, else null. */
export function useOptionalProjectRun(): ProjectRunValue | null {
  return useContext(ProjectRunContext);
}
