// The colour mode: the stored preference, else the back end's "theme", else "system";
// painted on the root element and told to the desktop's title bar.
import { useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';

import { setCachedPreference, useSettingsSnapshot } from '../api/queries';
import { settingsApi } from '../api/settings';
import { readText, removeKey, STORAGE_KEYS, writeText } from '../lib/storage';
import { announcePaint } from './paintSignal';

export type ThemePreference = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export const isThemePreference = (value: unknown): value is ThemePreference =>
  value === 'system' || value === 'light' || value === 'dark';

/** "raven-theme-preference", else the last explicit "raven-theme", else nothing. */
export function storedThemePreference(): ThemePreference | undefined {
  const preference = readText(STORAGE_KEYS.themePreference);
  if (isThemePreference(preference)) return preference;
  const last = readText(STORAGE_KEYS.theme);
  return last === 'light' || last === 'dark' ? last : undefined;
}

interface ThemeContextValue {
  theme: ResolvedTheme;
  preference: ThemePreference;
  setThemePreference(mode: ThemePreference, options?: { persist?: boolean }): void;
  setTheme(mode: ResolvedTheme): void;
  toggleTheme(): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

const LIGHT_QUERY = '(prefers-color-scheme: light)';

function systemTheme(): ResolvedTheme {
  try {
    return window.matchMedia(LIGHT_QUERY).matches ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

function useSystemTheme(): ResolvedTheme {
  const [theme, setTheme] = useState(systemTheme);
  useEffect(() => {
    let media: MediaQueryList;
    try {
      media = window.matchMedia(LIGHT_QUERY);
    } catch {
      return undefined;
    }
    const changed = () => setTheme(media.matches ? 'light' : 'dark');
    media.addEventListener('change', changed);
    return () => media.removeEventListener('change', changed);
  }, []);
  return theme;
}

function paint(theme: ResolvedTheme): void {
  const root = document.documentElement;
  root.classList.toggle('dark', theme === 'dark');
  root.classList.toggle('light', theme === 'light');
  root.style.colorScheme = theme;
  window.desktopAPI?.setTitleBarTheme?.(theme)?.catch(() => {});
  announcePaint();
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const settings = useSettingsSnapshot({ staleTime: 60_000 });
  const [stored, setStored] = useState(storedThemePreference);
  const backEnd = settings.data?.preferences?.theme;
  const preference: ThemePreference = stored ?? (isThemePreference(backEnd) ? backEnd : 'system');
  const system = useSystemTheme();
  const theme: ResolvedTheme = preference === 'system' ? system : preference;

  useEffect(() => paint(theme), [theme]);

  const setThemePreference = useCallback(
    (mode: ThemePreference, { persist = true }: { persist?: boolean } = {}) => {
      writeText(STORAGE_KEYS.themePreference, mode);
      if (mode === 'system') removeKey(STORAGE_KEYS.theme);
      else writeText(STORAGE_KEYS.theme, mode);
      setStored(mode);
      setCachedPreference(client, 'theme', mode);
      if (persist) {
        settingsApi.updatePreferences({ theme: mode }).catch(() => {});
      }
    },
    [client],
  );

  const value = useMemo<ThemeContextValue>(
    () => ({
      theme,
      preference,
      setThemePreference,
      setTheme: (mode) => setThemePreference(mode),
      // A toggle is a choice of its own, kept in the stored preferences, also when the system's
      // mode was followed until then: the page's own storage is per address, and the address
      // may change from one start of the program to the next.
      toggleTheme: () => setThemePreference(theme === 'dark' ? 'light' : 'dark'),
    }),
    [theme, preference, setThemePreference],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
