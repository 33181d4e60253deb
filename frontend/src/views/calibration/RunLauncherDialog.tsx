// The run launcher: one set-up form per kind of longer work, a navigation between them, and
// a footer bar the shown form fills. Forms visited since the dialog opened stay built, so
// switching back keeps what was entered.
import './launcher.css';

import { Button, CloseButton, Modal, Text, Title, UnstyledButton, VisuallyHidden } from '@mantine/core';
import { IconChartHistogram, IconLayersSubtract, IconRadar, IconTarget } from '@tabler/icons-react';
import { type ComponentType, type ReactNode, useCallback, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';

import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useSettingsDialog } from '../../app/contexts/SettingsDialogProvider';
import { ANALYSIS_LAUNCHERS, type Launcher, type LauncherId, projectPath } from '../../lib/projectPages';
import { SensitivityLauncher } from '../sensitivity/SensitivityLauncher';
import { StatisticsLauncher } from '../statistics/StatisticsLauncher';
import { CalibrationLauncher } from './CalibrationLauncher';
import { LauncherFooter, LauncherFooterContext } from './LauncherFooter';
import type { LauncherFormProps } from './launcherForm';

const ICONS: Record<LauncherId, ComponentType<{ size?: number }>> = {
  calibration: IconTarget,
  sensitivity: IconRadar,
  scenarios: IconLayersSubtract,
  statistics: IconChartHistogram,
};

/** A kind whose set-up view is not in this build: its page, one click away. */
function PageEntry({ launcher, projectId, onDone }: LauncherFormProps & { launcher: Launcher }) {
  return (
    <div className="launcher-entry">
      <Text size="sm">{launcher.description}.</Text>
      <Text size="sm" c="dimmed" mt={4}>
        Set it up on the {launcher.label} page.
      </Text>
      <LauncherFooter>
        <Button onClick={() => onDone(projectPath(projectId, launcher.page))}>Open {launcher.label}</Button>
      </LauncherFooter>
    </div>
  );
}

function LauncherForm({ launcher, ...props }: LauncherFormProps & { launcher: Launcher }): ReactNode {
  if (launcher.id === 'calibration') return <CalibrationLauncher {...props} />;
  if (launcher.id === 'sensitivity') return <SensitivityLauncher {...props} />;
  if (launcher.id === 'statistics') return <StatisticsLauncher {...props} />;
  return <PageEntry launcher={launcher} {...props} />;
}

interface DialogProps {
  projectId: string;
  kind: LauncherId;
  opened: boolean;
  generation: number;
  onKind(kind: LauncherId): void;
  onClose(): void;
}

/**
 * After the dialog closes, focus goes back to what opened it; when that is gone (a menu
 * item, a palette entry) it goes to the run menu's button, else the page, never the bare
 * body. Not the Run button: it is disabled or replaced while the run's state loads, and the
 * focus would fall back to the body.
 */
export function keepFocusInPage(): void {
  if (document.activeElement && document.activeElement !== document.body) return;
  const target =
    document.querySelector<HTMLElement>('[data-testid="run-control"] button[aria-label="More ways to run"]') ??
    document.getElementById('main-content');
  if (target && !target.hasAttribute('tabindex') && target.id === 'main-content') target.setAttribute('tabindex', '-1');
  target?.focus();
}

export function RunLauncherDialog({ projectId, kind, opened, generation, onKind, onClose }: DialogProps) {
  const navigate = useNavigate();
  const launcher = ANALYSIS_LAUNCHERS.find((l) => l.id === kind) ?? ANALYSIS_LAUNCHERS[0]!;
  const [footer, setFooter] = useState<HTMLElement | null>(null);
  // Kinds built in this opening of the dialog; a new generation starts the list again.
  const [visited, setVisited] = useState<{ generation: number; kinds: LauncherId[] }>({ generation, kinds: [launcher.id] });
  const kinds = visited.generation === generation ? visited.kinds : [launcher.id];
  if (visited.generation !== generation || !kinds.includes(launcher.id)) {
    setVisited({ generation, kinds: kinds.includes(launcher.id) ? kinds : [...kinds, launcher.id] });
  }
  // The kinds whose forms hold picks: Escape, the close button or a click outside then ask
  // first, as the scenario builder and Settings do; a started run closes without asking.
  const confirm = useConfirm();
  const picked = useRef(new Set<LauncherId>());
  const [asking, setAsking] = useState(false);
  // Settings opened from a form (the run limit's hint) lie over the dialog: their Escape is theirs.
  const settings = useSettingsDialog();
  if (!opened && picked.current.size > 0) picked.current.clear();
  const onPicks = useMemo(
    () => Object.fromEntries(ANALYSIS_LAUNCHERS.map((l) => [l.id, (made: boolean) => void (made ? picked.current.add(l.id) : picked.current.delete(l.id))])),
    [],
  );
  const askToClose = async () => {
    if (asking) return;
    if (picked.current.size > 0) {
      setAsking(true);
      const discard = await confirm({ title: 'Close without starting?', description: 'The choices made here are lost.', confirmLabel: 'Discard choices' });
      setAsking(false);
      if (!discard) return;
    }
    picked.current.clear();
    onClose();
  };
  const onDone = useCallback(
    (path: string) => {
      picked.current.clear();
      onClose();
      navigate(path);
    },
    [navigate, onClose],
  );
  const slots = useMemo(
    () => Object.fromEntries(ANALYSIS_LAUNCHERS.map((l) => [l.id, { target: footer, shown: l.id === launcher.id }])),
    [footer, launcher.id],
  );

  return (
    <Modal.Root opened={opened} onClose={() => void askToClose()} closeOnEscape={!asking && !settings.isOpen} centered size="auto" trapFocus returnFocus onExitTransitionEnd={keepFocusInPage}>
      <Modal.Overlay />
      <Modal.Content className="launcher-dialog" aria-labelledby="launcher-title">
        <div className="launcher-frame" tabIndex={-1} data-autofocus data-testid="run-launcher">
          <nav className="launcher-nav" aria-label="Run">
            <Text size="xs" fw={700} tt="uppercase" c="dimmed" px="sm" mb={6}>
              Run
            </Text>
            {ANALYSIS_LAUNCHERS.map((l) => {
              const Icon = ICONS[l.id];
              return (
                <UnstyledButton key={l.id} className="launcher-nav-item" aria-current={l.id === launcher.id ? 'page' : undefined} onClick={() => onKind(l.id)}>
                  <Icon size={16} />
                  <span>{l.label}</span>
                </UnstyledButton>
              );
            })}
          </nav>
          <section className="launcher-main">
            <header className="launcher-header">
              <Title order={2} size="h4" id="launcher-title">
                <Text span c="dimmed" inherit>
                  Run /{' '}
                </Text>
                {launcher.label}
              </Title>
              <VisuallyHidden>Set up {launcher.label.toLowerCase()} for this project, then start it.</VisuallyHidden>
              <CloseButton aria-label="Close" onClick={() => void askToClose()} />
            </header>
            <div className="launcher-body" key={generation}>
              {ANALYSIS_LAUNCHERS.filter((l) => kinds.includes(l.id)).map((l) => (
                <LauncherFooterContext.Provider key={l.id} value={slots[l.id]!}>
                  <div hidden={l.id !== launcher.id} className="launcher-form" data-kind={l.id}>
                    <LauncherForm launcher={l} projectId={projectId} onDone={onDone} onPicks={onPicks[l.id]} />
                  </div>
                </LauncherFooterContext.Provider>
              ))}
            </div>
            <footer className="launcher-footer" ref={setFooter} />
          </section>
        </div>
      </Modal.Content>
    </Modal.Root>
  );
}
