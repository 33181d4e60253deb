// What the launchers and pages say of runs that go side by side, and the seed that makes a
// calibration or an analysis repeatable.
import type { RunCapacity } from '../../api/calibration';

export const MAX_SEED = 4294967295;

/** Empty (the program draws one) or a whole number from 0 to 2^32 - 1. */
export function seedError(text: string, label = 'Seed'): string | null {
  const t = text.trim();
  if (t === '') return null;
  return /^\d+$/.test(t) && Number(t) <= MAX_SEED ? null : `${label} must be a whole number from 0 to ${MAX_SEED}, or empty to draw one.`;
}

/** The typed seed for a request, or undefined; call only on a valid text. */
export const seedValue = (text: string): number | undefined => (text.trim() === '' ? undefined : Number(text.trim()));

/** "4 runs at once"; nothing for one. */
export const runsAtOnce = (n: number | null | undefined) => (typeof n === 'number' && n > 1 ? `${n} runs at once` : null);

/**
 * What a built-in search has going at once: nothing before its first trial has ended (the
 * current model's score and the start point run alone), then its candidates, never more
 * than the trials left.
 */
export function trialsAtOnce(parallel: number | null | undefined, finished: number, budget: number): string | null {
  if (typeof parallel !== 'number' || finished < 1) return null;
  return runsAtOnce(Math.min(parallel, budget - finished));
}

/** Where the run limit is set, the end of the hint below. */
export const RUN_LIMIT_PLACE = 'Settings \u2192 Simulation.';

/** Beside a start button: why a machine with several cores runs one at a time, and where to change it. */
export function oneAtATimeHint(capacity: RunCapacity | undefined): string | null {
  if (!capacity || capacity.max_parallel_runs !== 1 || capacity.cores <= 1) return null;
  return `This machine has ${capacity.cores} cores; runs go one at a time. Change in ${RUN_LIMIT_PLACE}`;
}

/** A stored seed, when the settings or metadata hold one. */
export function seedOf(settings: unknown): number | null {
  if (!settings || typeof settings !== 'object') return null;
  const seed = (settings as Record<string, unknown>).seed;
  return typeof seed === 'number' && Number.isInteger(seed) ? seed : null;
}
