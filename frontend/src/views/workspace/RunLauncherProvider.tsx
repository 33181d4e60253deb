// The run launcher of the open project: opened from the run menu, from the analysis pages
// or by the "raven:run-launcher" event, and unmounted 250 ms after it closes so that it
// can animate out. Reopening a closed dialog builds its forms anew.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { PAGE_EVENTS } from '../../app/shell/commandPaletteEvents';
import { isLauncherId, type LauncherId } from '../../lib/projectPages';
import { keepFocusInPage, RunLauncherDialog } from '../calibration/RunLauncherDialog';
import { closedLauncher, INITIAL_LAUNCHER, type LauncherState, openedLauncher } from '../calibration/launcherState';

interface RunLauncherValue {
  /** Opens on that kind, or on the current one. */
  openLauncher(kind?: LauncherId): void;
  closeLauncher(): void;
  isOpen: boolean;
}

const RunLauncherContext = createContext<RunLauncherValue | null>(null);

const UNMOUNT_MS = 250;

export function RunLauncherProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const [state, setState] = useState<LauncherState>(INITIAL_LAUNCHER);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const openLauncher = useCallback((kind?: LauncherId) => {
    clearTimeout(timer.current);
    setState((s) => openedLauncher(s, kind));
  }, []);
  const closeLauncher = useCallback(() => {
    setState((s) => ({ ...s, open: false }));
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setState(closedLauncher), UNMOUNT_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);

  // The exit transition may not end before the unmount (or at all, with reduced motion), and
  // a focus still inside the dialog drops to the body when it is removed: the focus is put
  // back in the page once the removal is committed, not in a frame that may come before it.
  const wasMounted = useRef(false);
  useLayoutEffect(() => {
    if (state.mounted) wasMounted.current = true;
    else if (wasMounted.current) {
      wasMounted.current = false;
      keepFocusInPage();
    }
  }, [state.mounted]);

  useEffect(() => {
    const onLauncher = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (isLauncherId(detail)) openLauncher(detail);
    };
    window.addEventListener(PAGE_EVENTS.runLauncher, onLauncher);
    return () => window.removeEventListener(PAGE_EVENTS.runLauncher, onLauncher);
  }, [openLauncher]);

  const value = useMemo(() => ({ openLauncher, closeLauncher, isOpen: state.open }), [openLauncher, closeLauncher, state.open]);
  return (
    <RunLauncherContext.Provider value={value}>
      {children}
      {state.mounted && (
        <RunLauncherDialog
          generation={state.generation}
          projectId={projectId}
          kind={state.kind}
          opened={state.open}
          onKind={openLauncher}
          onClose={closeLauncher}
        />
      )}
    </RunLauncherContext.Provider>
  );
}

export function useRunLauncher(): RunLauncherValue {
  const value = useContext(RunLauncherContext);
  if (!value) throw new Error('useRunLauncher must be used within RunLauncherProvider');
  return value;
}

/** The launcher when the page is inside a project frame, else null. */
export function useOptionalRunLauncher(): RunLauncherValue | null {
  return useContext(RunLauncherContext);
}
