// Opens the settings dialog from anywhere, with a section and a project.
import { createContext, lazy, type ReactNode, Suspense, useCallback, useContext, useMemo, useRef, useState } from 'react';
import { useLocation } from 'react-router';

const SettingsDialog = lazy(() => import('../../views/settings/SettingsDialog').then((m) => ({ default: m.SettingsDialog })));

export interface OpenSettingsOptions {
  tab?: string;
  /** Absent: the project of the current path; null: none. */
  projectId?: string | null;
}

interface SettingsDialogContextValue {
  openSettings(options?: OpenSettingsOptions): void;
  closeSettings(): void;
  isOpen: boolean;
}

const SettingsDialogContext = createContext<SettingsDialogContextValue | null>(null);

export function projectOfPath(pathname: string): string | null {
  const match = /^\/project\/([^/]+)/.exec(pathname);
  return match ? decodeURIComponent(match[1]!) : null;
}

interface Mounted {
  key: number;
  tab?: string | undefined;
  projectId: string | null;
  open: boolean;
}

/**
 * Where the focus goes once the dialog has closed: back to what opened it, or, when that is
 * gone (a hint that the new setting removed), into the dialog the settings were opened over;
 * never the bare body, from where Tab would leave that dialog.
 */
function returnFocusFromSettings(opener: HTMLElement | null): void {
  const lost = !document.activeElement || document.activeElement === document.body;
  if (!lost) return;
  if (opener?.isConnected) {
    opener.focus({ preventScroll: true });
    return;
  }
  const below = [...document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]')].filter((d) => !d.classList.contains('settings-dialog')).pop();
  (below?.querySelector<HTMLElement>('[data-autofocus]') ?? below)?.focus({ preventScroll: true });
}

export function SettingsDialogProvider({ children }: { children: ReactNode }) {
  const location = useLocation();
  const [mounted, setMounted] = useState<Mounted | null>(null);
  const counter = useRef(0);
  const unmountTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The dialog mounts already open, so the modal's own focus return never learns its opener.
  const opener = useRef<HTMLElement | null>(null);

  const openSettings = useCallback(
    ({ tab, projectId }: OpenSettingsOptions = {}) => {
      clearTimeout(unmountTimer.current);
      const active = document.activeElement;
      if (!opener.current && active instanceof HTMLElement && active !== document.body && !active.closest('.settings-dialog')) opener.current = active;
      const project = projectId === undefined ? projectOfPath(location.pathname) : projectId;
      setMounted((old) => {
        // Reopening while open keeps the same dialog; after a close it is a fresh one.
        if (old?.open) return { ...old, tab: tab ?? old.tab, projectId: project };
        counter.current += 1;
        return { key: counter.current, tab, projectId: project, open: true };
      });
    },
    [location.pathname],
  );

  const closeSettings = useCallback(() => {
    setMounted((old) => (old ? { ...old, open: false } : old));
    clearTimeout(unmountTimer.current);
    const from = opener.current;
    opener.current = null;
    // After the modal has let go of the focus, as its own return would.
    setTimeout(() => returnFocusFromSettings(from), 10);
    unmountTimer.current = setTimeout(() => setMounted((old) => (old && !old.open ? null : old)), 250);
  }, []);

  const value = useMemo(() => ({ openSettings, closeSettings, isOpen: mounted?.open ?? false }), [openSettings, closeSettings, mounted]);

  return (
    <SettingsDialogContext.Provider value={value}>
      {children}
      {mounted && (
        <Suspense fallback={null}>
          <SettingsDialog
            key={mounted.key}
            opened={mounted.open}
            initialTab={mounted.tab}
            projectId={mounted.projectId}
            onClose={closeSettings}
          />
        </Suspense>
      )}
    </SettingsDialogContext.Provider>
  );
}

export function useSettingsDialog(): SettingsDialogContextValue {
  const value = useContext(SettingsDialogContext);
  if (!value) throw new Error('useSettingsDialog must be used within SettingsDialogProvider');
  return value;
}
