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

interface ShellValue {
  prefs: ShellPrefs;
  setPrefs(partial: Partial<ShellPrefs>): void;
  togglePanel(which: 'left' | 'right'): void;
  headerSlot: HTMLElement | null;
  setHeaderSlot(element: HTMLElement | null): void;
}

const ShellContext = createContext<ShellValue | null>(null);

export function ShellProvider({ children }: { children: ReactNode }) {
  const [prefs, setAll] = useState(() => readJson(STORAGE_KEYS.shellPanels, acceptShellPrefs, DEFAULT_SHELL_PREFS));
  const [headerSlot, setHeaderSlot] = useState<HTMLElement | null>(null);

  const setPrefs = useCallback((partial: Partial<ShellPrefs>) => {
    setAll((old) => {
      const next = { ...old, ...partial };
      writeJson(STORAGE_KEYS.shellPanels, next);
      return next;
    });
  }, []);
  const togglePanel = useCallback((which: 'left' | 'right') => setAll((old) => {
    const next = { ...old, [which]: !old[which] };
    writeJson(STORAGE_KEYS.shellPanels, next);
    return next;
  }), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!hasMod(event) || event.shiftKey || event.key.toLowerCase() !== 'b') return;
      event.preventDefault();
      togglePanel(event.altKey ? 'right' : 'left');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [togglePanel]);

  const value = useMemo(() => ({ prefs, setPrefs, togglePanel, headerSlot, setHeaderSlot }), [prefs, setPrefs, togglePanel, headerSlot]);
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useShell(): ShellValue {
  const value = useContext(ShellContext);
  if (!value) throw new Error('useShell must be used within ShellProvider');
  return value;
}
