// Opening and closing the run launcher: a dialog opened anew gets a new generation, so its
// forms are built again; switching kinds while it is open keeps them.
import type { LauncherId } from '../../lib/projectPages';

export interface LauncherState {
  mounted: boolean;
  open: boolean;
  kind: LauncherId;
  generation: number;
}

export const INITIAL_LAUNCHER: LauncherState = { mounted: false, open: false, kind: 'calibration', generation: 0 };

export function openedLauncher(state: LauncherState, kind?: LauncherId): LauncherState {
  return { mounted: true, open: true, kind: kind ?? state.kind, generation: state.open ? state.generation : state.generation + 1 };
}

/** The unmount after the close, unless the dialog was opened again meanwhile. */
export function closedLauncher(state: LauncherState): LauncherState {
  return state.open ? state : { ...state, mounted: false };
}
