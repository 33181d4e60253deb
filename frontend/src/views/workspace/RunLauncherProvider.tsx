// The analysis launcher of the open project, opened by "raven:run-launcher".
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';

import { PAGE_EVENTS } from '../../app/shell/commandPaletteEvents';
import { isLauncherId, type LauncherId } from '../../lib/projectPages';
import { RunLauncherDialog } from '../calibration/RunLauncherDialog';

interface RunLauncherValue {
  openLauncher(kind: LauncherId): void;
  closeLauncher(): void;
  isOpen: boolean;
}

const RunLauncherContext = createContext<RunLauncherValue | null>(null);

export function RunLauncherProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const [kind, setKind] = useState<LauncherId | null>(null);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const openLauncher = useCallback((next: LauncherId) => {
    clearTimeout(timer.current);
    setKind(next);
    setOpen(true);
  }, []);
  // Stays mounted briefly so the dialog can animate out.
  const closeLauncher = useCallback(() => {
    setOpen(false);
    timer.current = setTimeout(() => setKind(null), 250);
  }, []);

  useEffect(() => {
    const onLauncher = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (isLauncherId(detail)) openLauncher(detail);
    };
    window.addEventListener(PAGE_EVENTS.runLauncher, onLauncher);
    return () => window.removeEventListener(PAGE_EVENTS.runLauncher, onLauncher);
  }, [openLauncher]);

  const value = useMemo(() => ({ openLauncher, closeLauncher, isOpen: open }), [openLauncher, closeLauncher, open]);
  return (
    <RunLauncherContext.Provider value={value}>
      {children}
      {kind && <RunLauncherDialog projectId={projectId} kind={kind} opened={open} onClose={closeLauncher} />}
    </RunLauncherContext.Provider>
  );
}

export function useRunLauncher(): RunLauncherValue {
  const value = useContext(RunLauncherContext);
  if (!value) throw new Error('useRunLauncher must be used within RunLauncherProvider');
  return value;
}
