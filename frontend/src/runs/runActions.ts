// The run state's smaller actions: the action that unblocks a run, the Raven test and the
// keyboard shortcut with the palette's run and stop events.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import { errorMessage } from '../api/client';
import { queryKeys } from '../api/queries';
import { settingsApi } from '../api/settings';
import type { EngineStatus } from '../api/types';
import { useNotify } from '../app/contexts/notify';
import { useSettingsDialog } from '../app/contexts/SettingsDialogProvider';
import { PAGE_EVENTS } from '../app/shell/commandPaletteEvents';
import { hasMod } from '../app/shell/keys';
import { projectPath } from '../lib/projectPages';
import type { BlockedKind } from './runDerived';

export interface BlockedAction {
  label: string;
  run(): void;
}

export const BLOCKERS_ID = 'run-preflight-blockers';

/**
 * Once the Run page shows what blocks the run and no dialog is left open, focus the first
 * problem's own link (else the list) and bring it into view: the keyboard lands where the
 * fixing starts, not on the page body.
 */
export function focusFirstBlocker(tries = 60): void {
  const panel = document.getElementById(BLOCKERS_ID);
  if (!panel || document.querySelector('[role="dialog"]')) {
    if (tries > 0) window.setTimeout(() => focusFirstBlocker(tries - 1), 50);
    return;
  }
  const target = panel.querySelector<HTMLElement>('[data-testid="blocker-item"][data-severity="error"] a, [data-testid="blocker-item"] a') ?? panel;
  if (target === panel) panel.tabIndex = -1;
  target.scrollIntoView({ block: 'center' });
  target.focus();
}

export function useBlockedAction(projectId: string, blocked: BlockedKind | null): BlockedAction | null {
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  return useMemo(() => {
    switch (blocked) {
      case 'set-raven-path':
        return { label: 'Set Raven path', run: () => openSettings({ tab: 'raven', projectId }) };
      case 'fix-model-setup':
        return { label: 'Fix model setup', run: () => navigate(projectPath(projectId, '/config')) };
      case 'review-blockers':
        return {
          label: 'Review blockers',
          run: () => {
            navigate(`${projectPath(projectId, '/run')}#${BLOCKERS_ID}`);
            document.getElementById(BLOCKERS_ID)?.scrollIntoView({ block: 'start' });
          },
        };
      default:
        return null;
    }
  }, [blocked, navigate, openSettings, projectId]);
}

/** Tests the configured Raven path, says how it went and refreshes the settings. */
export function useRavenTest(raven: EngineStatus | undefined) {
  const client = useQueryClient();
  const notify = useNotify();
  const [testingRaven, setTesting] = useState(false);
  const path = raven?.path || raven?.configured_path;
  const testRaven = useCallback(async () => {
    if (!path) {
      notify.error('Raven connection failed', 'No Raven executable path is configured.');
      return;
    }
    setTesting(true);
    try {
      const answer = await settingsApi.testRaven(path);
      if (answer.success) notify.success('Raven connection verified', answer.version || answer.message);
      else notify.error('Raven connection failed', answer.message);
    } catch (error) {
      notify.error('Raven connection failed', errorMessage(error));
    }
    await client.invalidateQueries({ queryKey: queryKeys.settings });
    setTesting(false);
  }, [client, notify, path]);
  return { testRaven, testingRaven };
}

/** Ctrl+Enter (Cmd+Enter) anywhere in the project and the palette's "Run model" and "Stop run". */
export function useRunShortcuts(trigger: () => void, stop: () => void): void {
  const latest = useRef({ trigger, stop });
  latest.current = { trigger, stop };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!hasMod(event) || event.key !== 'Enter' || event.altKey || event.shiftKey) return;
      event.preventDefault();
      latest.current.trigger();
    };
    const onRun = () => latest.current.trigger();
    const onStop = () => latest.current.stop();
    window.addEventListener('keydown', onKey);
    window.addEventListener(PAGE_EVENTS.runModel, onRun);
    window.addEventListener(PAGE_EVENTS.stopRun, onStop);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(PAGE_EVENTS.runModel, onRun);
      window.removeEventListener(PAGE_EVENTS.stopRun, onStop);
    };
  }, []);
}
