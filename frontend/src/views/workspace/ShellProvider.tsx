// The workspace's panel layout, kept for the installation, and the header slot of the view.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';

import { hasMod } from '../../app/shell/keys';
import { isRecord, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';

export interface ShellPrefs {
  left: boolean;
  right: boolean;
  leftWidth: number;
  rightWidth: number;
  consoleHeight: number;
}

export const DEFAULT_SHELL_PREFS: ShellPrefs = { left: true, right: true, leftWidth: 264, rightWidth: 264, consoleHeight: 200 };
export const PANEL_MIN = 208;
export const PANEL_MAX = 420;

export const clampPanelWidth = (width: number) => Math.min(PANEL_MAX, Math.max(PANEL_MIN, width));

export function acceptShellPrefs(value: unknown): ShellPrefs | undefined {
  if (!isRecord(value)) return undefined;
  const bool = (key: keyof ShellPrefs) => (typeof value[key] === 'boolean' ? (value[key] as boolean) : (DEFAULT_SHELL_PREFS[key] as boolean));
  const num = (key: keyof ShellPrefs) =>
    typeof value[key] === 'number' && Number.isFinite(value[key]) ? (value[key] as number) : (DEFAULT_SHELL_PREFS[key] as number);
  return { left: bool('left'), right: bool('right'), leftWidth: num('leftWidth'), rightWidth: num('rightWidth'), consoleHeight: num('consoleHeight') };
}

/** Below this window width the results panel gives way: it opens over the view only when asked for. */
export const NARROW_WINDOW = 1280;
/** Below this width the files panel keeps to a narrow width. */
export const SMALL_WINDOW = 1100;
const SMALL_LEFT_WIDTH = 232;

interface ShellValue {
  prefs: ShellPrefs;
  /** Whether each panel is shown now: in a narrow window the results panel only while opened over the view. */
  shown: { left: boolean; right: boolean; rightOverlay: boolean };
  /** The files panel's width now: its narrowest in a small window. */
  leftWidth: number;
  setPrefs(partial: Partial<ShellPrefs>): void;
  togglePanel(which: 'left' | 'right'): void;
  headerSlot: HTMLElement | null;
  setHeaderSlot(element: HTMLElement | null): void;
}

const ShellContext = createContext<ShellValue | null>(null);

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const changed = () => setWidth(window.innerWidth);
    window.addEventListener('resize', changed);
    return () => window.removeEventListener('resize', changed);
  }, []);
  return width;
}

export function ShellProvider({ children }: { children: ReactNode }) {
  const [prefs, setAll] = useState(() => readJson(STORAGE_KEYS.shellPanels, acceptShellPrefs, DEFAULT_SHELL_PREFS));
  const [headerSlot, setHeaderSlot] = useState<HTMLElement | null>(null);
  const width = useWindowWidth();
  const narrow = width < NARROW_WINDOW;
  // Opened over the view in a narrow window; never stored, so a wide window keeps the user's choice.
  const [overlay, setOverlay] = useState(false);
  useEffect(() => {
    if (!narrow) setOverlay(false);
  }, [narrow]);

  const setPrefs = useCallback((partial: Partial<ShellPrefs>) => {
    setAll((old) => {
      const next = { ...old, ...partial };
      writeJson(STORAGE_KEYS.shellPanels, next);
      return next;
    });
  }, []);
  const togglePanel = useCallback(
    (which: 'left' | 'right') => {
      if (which === 'right' && narrow) {
        setOverlay((open) => !open);
        return;
      }
      setAll((old) => {
        const next = { ...old, [which]: !old[which] };
        writeJson(STORAGE_KEYS.shellPanels, next);
        return next;
      });
    },
    [narrow],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!hasMod(event) || event.shiftKey || event.key.toLowerCase() !== 'b') return;
      event.preventDefault();
      togglePanel(event.altKey ? 'right' : 'left');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [togglePanel]);

  const shown = useMemo(() => ({ left: prefs.left, right: narrow ? overlay : prefs.right, rightOverlay: narrow && overlay }), [prefs.left, prefs.right, narrow, overlay]);
  const leftWidth = width < SMALL_WINDOW ? Math.min(SMALL_LEFT_WIDTH, clampPanelWidth(prefs.leftWidth)) : clampPanelWidth(prefs.leftWidth);
  const value = useMemo(() => ({ prefs, shown, leftWidth, setPrefs, togglePanel, headerSlot, setHeaderSlot }), [prefs, shown, leftWidth, setPrefs, togglePanel, headerSlot]);
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useShell(): ShellValue {
  const value = useContext(ShellContext);
  if (!value) throw new Error('useShell must be used within ShellProvider');
  return value;
}
