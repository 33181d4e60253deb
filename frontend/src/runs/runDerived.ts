// The values every view of a project reads off the run state, recomputed on every change.
import type { ExecutionView } from '../api/execution';
import { isActiveStatus } from './runMessages';

export type BlockedKind = 'set-raven-path' | 'fix-model-setup' | 'review-blockers';

export interface RunFacts {
  runs: readonly ExecutionView[];
  currentId: string | null;
  /** "{execution id}:{final status}" of the last end acted on. */
  handled: string | null;
  completionShown: boolean;
  startPending: boolean;
  modelCheck: 'loading' | 'failed' | 'loaded';
  /** The interface's own checks of the model files; undefined while the files load. */
  setupCanRun: boolean | undefined;
  forcingReady: boolean | undefined;
  settingsLoaded: boolean;
  ravenAvailable: boolean;
}

export interface RunDerived {
  latest: ExecutionView | undefined;
  current: ExecutionView | undefined;
  liveActive: ExecutionView | undefined;
  inFlight: boolean;
  inProgress: boolean;
  disabled: boolean;
  blocked: BlockedKind | null;
  startBlocked: boolean;
  canStop: boolean;
  /** The run a stop request goes to. */
  stopId: string | undefined;
}

const handledId = (handled: string | null) => (handled ? handled.slice(0, handled.lastIndexOf(':')) : null);

export function deriveRun(f: RunFacts): RunDerived {
  const latest = f.runs[0];
  const current = f.currentId ? f.runs.find((r) => r.execution_id === f.currentId) : undefined;
  const done = handledId(f.handled);
  const liveActive = f.runs.find((r) => isActiveStatus(r.status) && r.execution_id !== done);
  let inFlight = false;
  if (!f.completionShown) {
    if (liveActive) inFlight = true;
    else if (f.currentId) inFlight = !current || isActiveStatus(current.status);
  }
  const inProgress = f.startPending || inFlight;
  const filesReady = f.setupCanRun !== undefined && f.forcingReady !== undefined;
  const disabled =
    f.modelCheck !== 'loaded' ||
    !filesReady ||
    f.forcingReady === false ||
    f.setupCanRun === false ||
    !f.ravenAvailable ||
    inFlight;
  let blocked: BlockedKind | null = null;
  if (!inProgress) {
    if (f.settingsLoaded && !f.ravenAvailable) blocked = 'set-raven-path';
    else if (f.modelCheck === 'loading') blocked = null;
    else if (f.forcingReady === false || f.setupCanRun === false) blocked = 'fix-model-setup';
    else if (f.modelCheck === 'failed') blocked = 'review-blockers';
  }
  const stopId = f.currentId ?? liveActive?.execution_id;
  return {
    latest,
    current,
    liveActive,
    inFlight,
    inProgress,
    disabled,
    blocked,
    startBlocked: disabled && !inProgress,
    canStop: inProgress && stopId !== undefined,
    stopId,
  };
}
