// The chart style as the charts see it, and its changes: shown at once, and saved as the
// visualization preferences in one batch 800 ms after the last change. A batch not yet sent
// is kept in storage, so that one cut short by closing the page is sent on the next visit.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { globalPreferences, queryKeys, useSettingsSnapshot } from '../../api/queries';
import { settingsApi } from '../../api/settings';
import type { SettingsSnapshot } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { mergePreferences, section } from '../../lib/preferences';
import { isRecord, readJson, removeKey, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { CHART_STYLE_DEFAULTS, type ChartStyle, readChartStyle } from './chartPrefs';

export const SAVE_DELAY_MS = 800;

type Changes = Record<string, unknown>;

const acceptChanges = (value: unknown) => (isRecord(value) ? value : undefined);

function without(changes: Changes, key: string): Changes {
  if (!(key in changes)) return changes;
  const rest = { ...changes };
  delete rest[key];
  return rest;
}

export interface ChartStyleSettings {
  /** The visualization preferences with unsaved and previewed changes over them. */
  visualization: Record<string, unknown>;
  style: ChartStyle;
  /** Shows a value at once; saves it unless `preview` (a slider being dragged). */
  set(key: string, value: unknown, options?: { preview?: boolean }): void;
  /** Restores the chart style's own keys and nothing else. */
  reset(): void;
}

export function useChartStyle(): ChartStyleSettings {
  const client = useQueryClient();
  const latestNotify = useNotify();
  const notify = useRef(latestNotify);
  notify.current = latestNotify;
  const settings = useSettingsSnapshot({ staleTime: 60_000 });
  const stored = useMemo(() => section(globalPreferences(settings.data), 'visualization'), [settings.data]);
  // What was changed but is not yet in the settings answer; previews are never saved.
  const [unsaved, setUnsaved] = useState<Changes>(() => readJson(STORAGE_KEYS.pendingChartStyle, acceptChanges, {}));
  const [preview, setPreview] = useState<Changes>({});
  const batch = useRef<Changes>(readJson(STORAGE_KEYS.pendingChartStyle, acceptChanges, {}));
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const send = useCallback(async () => {
    clearTimeout(timer.current);
    const changes = batch.current;
    if (Object.keys(changes).length === 0) return;
    batch.current = {};
    try {
      const answer = await settingsApi.updatePreferences({ visualization: changes });
      client.setQueryData<SettingsSnapshot>(queryKeys.settings, (old) => ({ ...(old ?? {}), ...answer }));
      if (Object.keys(batch.current).length === 0) removeKey(STORAGE_KEYS.pendingChartStyle);
      setUnsaved((old) => {
        const left = { ...old };
        for (const key of Object.keys(changes)) if (!(key in batch.current)) delete left[key];
        return left;
      });
    } catch (error) {
      // Kept for the next change or visit; the charts go on showing them.
      batch.current = mergePreferences(changes, batch.current);
      writeJson(STORAGE_KEYS.pendingChartStyle, batch.current);
      notify.current.error('Could not save the chart style', errorMessage(error));
    }
  }, [client]);

  const schedule = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void send(), SAVE_DELAY_MS);
  }, [send]);

  // A batch left by an earlier visit goes out once the settings are known; the last one on leaving.
  useEffect(() => {
    if (Object.keys(batch.current).length > 0) schedule();
    return () => void send();
  }, [schedule, send]);

  const save = useCallback(
    (changes: Changes) => {
      batch.current = mergePreferences(batch.current, changes);
      writeJson(STORAGE_KEYS.pendingChartStyle, batch.current);
      setUnsaved((old) => mergePreferences(old, changes));
      schedule();
    },
    [schedule],
  );

  const set = useCallback(
    (key: string, value: unknown, options: { preview?: boolean } = {}) => {
      if (options.preview) {
        setPreview((old) => ({ ...old, [key]: value }));
        return;
      }
      setPreview((old) => without(old, key));
      save({ [key]: value });
    },
    [save],
  );

  const reset = useCallback(() => {
    setPreview({});
    // An object merges into the stored one, so the per-series colours are cleared with null.
    save({ ...CHART_STYLE_DEFAULTS, custom_series_colors: null });
  }, [save]);

  const visualization = useMemo(() => mergePreferences(mergePreferences(stored, unsaved), preview), [stored, unsaved, preview]);
  // The same style whenever the preferences say the same, so that charts are not redrawn for nothing.
  const styleText = JSON.stringify(readChartStyle(visualization));
  const style = useMemo(() => JSON.parse(styleText) as ChartStyle, [styleText]);
  return { visualization, style, set, reset };
}
