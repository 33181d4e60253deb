// The per-device appearance: themes per mode, chart palette, contrast, corners, size and
// motion, applied as one generated stylesheet.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';

import {
  type Appearance,
  appearanceStylesheet,
  DEFAULT_APPEARANCE,
  normalizeAppearance,
  resolveTheme,
} from '../lib/theme/appearance';
import { THEME_PRESETS, type Theme } from '../lib/theme/presets';
import { readJson, removeKey, STORAGE_KEYS, writeJson, writeText } from '../lib/storage';
import { announcePaint } from './paintSignal';

type InterfaceFields = Partial<Pick<Appearance, 'contrast' | 'glassOpacity' | 'radius' | 'scale' | 'reduceMotion' | 'chartPalette' | 'customChartColors'>>;

interface AppearanceContextValue {
  settings: Appearance;
  lightTheme: Theme;
  darkTheme: Theme;
  presets: readonly Theme[];
  customThemes: Theme[];
  /** Raised each time the stylesheet is applied; charts redraw on it. */
  version: number;
  selectTheme(id: string, mode?: 'light' | 'dark' | 'both'): void;
  saveTheme(theme: Theme): void;
  deleteTheme(id: string): void;
  previewTheme(theme: Theme | null): void;
  updateInterface(fields: InterfaceFields): void;
  resetInterface(): void;
  replaceAppearance(record: Appearance): void;
}

const AppearanceContext = createContext<AppearanceContextValue | null>(null);

const STYLE_ID = 'raven-appearance';

function installStylesheet(css: string): void {
  let element = document.getElementById(STYLE_ID);
  if (!css) {
    if (element) {
      element.remove();
      announcePaint();
    }
    return;
  }
  if (!element) {
    element = document.createElement('style');
    element.id = STYLE_ID;
    document.head.appendChild(element);
  }
  if (element.textContent !== css) element.textContent = css;
  announcePaint();
}

export function readStoredAppearance(): Appearance {
  return readJson(STORAGE_KEYS.appearance, normalizeAppearance, DEFAULT_APPEARANCE);
}

export function AppearanceProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState(readStoredAppearance);
  const [preview, setPreview] = useState<Theme | null>(null);
  const [version, setVersion] = useState(0);

  // Store the record with its stylesheet (without any preview) so the first paint of the
  // next load already has it.
  useEffect(() => {
    writeJson(STORAGE_KEYS.appearance, settings);
    const css = appearanceStylesheet(settings);
    if (css) writeText(STORAGE_KEYS.appearanceCss, css);
    else removeKey(STORAGE_KEYS.appearanceCss);
  }, [settings]);

  useEffect(() => {
    installStylesheet(appearanceStylesheet(settings, preview));
    setVersion((v) => v + 1);
  }, [settings, preview]);

  const update = useCallback((change: (old: Appearance) => Appearance) => setSettings((old) => change(old)), []);

  const value = useMemo<AppearanceContextValue>(
    () => ({
      settings,
      lightTheme: resolveTheme(settings.lightThemeId, settings.customThemes),
      darkTheme: resolveTheme(settings.darkThemeId, settings.customThemes),
      presets: THEME_PRESETS,
      customThemes: settings.customThemes,
      version,
      selectTheme: (id, mode = 'both') =>
        update((old) => ({
          ...old,
          lightThemeId: mode === 'dark' ? old.lightThemeId : id,
          darkThemeId: mode === 'light' ? old.darkThemeId : id,
        })),
      saveTheme: (theme) =>
        update((old) => {
          const stored = { ...theme, custom: true };
          const exists = old.customThemes.some((t) => t.id === theme.id);
          return exists
            ? { ...old, customThemes: old.customThemes.map((t) => (t.id === theme.id ? stored : t)) }
            : { ...old, customThemes: [...old.customThemes, stored], lightThemeId: theme.id, darkThemeId: theme.id };
        }),
      deleteTheme: (id) =>
        update((old) => ({
          ...old,
          customThemes: old.customThemes.filter((t) => t.id !== id),
          lightThemeId: old.lightThemeId === id ? 'raven' : old.lightThemeId,
          darkThemeId: old.darkThemeId === id ? 'raven' : old.darkThemeId,
        })),
      previewTheme: setPreview,
      updateInterface: (fields) => update((old) => ({ ...old, ...fields })),
      resetInterface: () =>
        update((old) => ({
          ...old,
          contrast: DEFAULT_APPEARANCE.contrast,
          glassOpacity: DEFAULT_APPEARANCE.glassOpacity,
          radius: DEFAULT_APPEARANCE.radius,
          scale: DEFAULT_APPEARANCE.scale,
          reduceMotion: DEFAULT_APPEARANCE.reduceMotion,
        })),
      replaceAppearance: (record) => setSettings(record),
    }),
    [settings, version, update],
  );

  return <AppearanceContext.Provider value={value}>{children}</AppearanceContext.Provider>;
}

export function useAppearance(): AppearanceContextValue {
  const value = useContext(AppearanceContext);
  if (!value) throw new Error('useAppearance must be used within AppearanceProvider');
  return value;
}
