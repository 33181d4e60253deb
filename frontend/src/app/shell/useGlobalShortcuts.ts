// Shortcuts that work on every page; the workspace adds its own.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';

import { useTheme } from '../../theme/ThemeProvider';
import { useSettingsDialog } from '../contexts/SettingsDialogProvider';
import { hasMod, isTypingTarget } from './keys';

const CYCLE = { system: 'light', light: 'dark', dark: 'system' } as const;

export function useGlobalShortcuts(): void {
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  const { preference, setThemePreference } = useTheme();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = event.key.toLowerCase();
      if (hasMod(event) && !event.altKey && key === ',') {
        event.preventDefault();
        openSettings();
      } else if (hasMod(event) && event.altKey && (event.code === 'KeyA' || key === 'a')) {
        event.preventDefault();
        if (event.shiftKey) setThemePreference(CYCLE[preference]);
        else openSettings({ tab: 'appearance' });
      } else if (event.altKey && !hasMod(event) && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
        if (isTypingTarget(event.target)) return;
        event.preventDefault();
        navigate(event.key === 'ArrowLeft' ? -1 : 1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, openSettings, preference, setThemePreference]);
}
