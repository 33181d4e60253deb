// Toasts that honour the notification preferences: off entirely, per run kind, with a tone
// and the desktop's own notifications when asked for.
import { notifications } from '@mantine/notifications';
import { useMemo } from 'react';

import { useSettingsSnapshot, globalPreferences } from '../../api/queries';
import { useDated } from '../../components/charts/useDateFormats';
import { section } from '../../lib/preferences';

export type NotifyKind = 'general' | 'simulation_complete' | 'simulation_error' | 'calibration_update';
type Level = 'success' | 'error' | 'warning' | 'info';

const COLOURS: Record<Level, string> = { success: 'teal', error: 'red', warning: 'yellow', info: 'blue' };
const RUN_KINDS: readonly NotifyKind[] = ['simulation_complete', 'simulation_error', 'calibration_update'];

function playTone(): void {
  try {
    const audio = new AudioContext();
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.frequency.value = 880;
    gain.gain.value = 0.05;
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start();
    oscillator.stop(audio.currentTime + 0.12);
    oscillator.onended = () => void audio.close();
  } catch {
    /* no audio here */
  }
}

function desktopNotification(title: string, body?: string): void {
  if (typeof Notification === 'undefined') return;
  const show = () => new Notification(title, body ? { body } : undefined);
  if (Notification.permission === 'granted') show();
  else if (Notification.permission === 'default') {
    void Notification.requestPermission().then((answer) => answer === 'granted' && show());
  }
}

export type Notify = Record<Level, (title: string, description?: string, kind?: NotifyKind) => void>;

export function useNotify(): Notify {
  const settings = useSettingsSnapshot({ staleTime: 60_000, retry: false });
  const prefs = section(globalPreferences(settings.data), 'notifications');
  // The server's sentences name days as "YYYY-MM-DD": every toast writes them as the pages do.
  const dated = useDated();
  return useMemo(() => {
    const show = (level: Level) => (rawTitle: string, rawDescription?: string, kind: NotifyKind = 'general') => {
      const title = dated(rawTitle);
      const description = rawDescription === undefined ? undefined : dated(rawDescription);
      if (prefs.enabled === false) return;
      if (RUN_KINDS.includes(kind) && prefs[kind] === false) return;
      if (prefs.sound === true) playTone();
      if (prefs.desktop === true && RUN_KINDS.includes(kind)) desktopNotification(title, description);
      notifications.show({ title, message: description ?? '', color: COLOURS[level], withBorder: true });
    };
    return { success: show('success'), error: show('error'), warning: show('warning'), info: show('info') };
  }, [prefs, dated]);
}
