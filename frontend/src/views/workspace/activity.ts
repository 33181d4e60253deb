// Reading calibration sessions and scenario batches for the results panel.
import type { CalibrationSession, ScenarioBatch } from '../../api/types';
import { methodLabel } from '../../lib/projectPages';
import { agoInWords } from '../../lib/relativeTime';

export const LIVE_CALIBRATION = ['running', 'starting', 'initializing', 'stopping'];

export const readable = (status: string | undefined) => {
  const text = (status ?? '').replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
};

/** "DDS · 12/200 runs · best NSE 0.812". */
export function calibrationDetails(s: CalibrationSession): string {
  const parts: string[] = [];
  const method = methodLabel(s.method);
  if (method) parts.push(method);
  const at = s.current_iteration ?? s.iteration;
  if (s.max_iterations) parts.push(`${at ?? 0}/${s.max_iterations} runs`);
  const best = s.best_value ?? s.best_objective;
  if (typeof best === 'number') parts.push(`best ${s.objective_function ?? s.objective ?? 'objective'} ${best.toFixed(3)}${s.gauge ? ` at ${s.gauge.label}` : ''}`);
  return parts.join(' · ');
}

/** The card's progress in percent, or undefined when the budget is unknown. */
export function calibrationPercent(s: CalibrationSession): number | undefined {
  if (!s.max_iterations) return undefined;
  return ((s.current_iteration ?? s.iteration ?? 0) / s.max_iterations) * 100;
}

/** The subtitle of the calibration entry among the analysis results. */
export function calibrationResultText(s: CalibrationSession, now = Date.now()): string {
  if (s.status === 'running') return 'Running…';
  const best = s.best_value ?? s.best_objective;
  const at = s.gauge ? ` at ${s.gauge.label}` : '';
  const head = typeof best === 'number' ? `Best ${s.objective_function ?? s.objective ?? 'objective'} ${best.toFixed(2)}${at}` : readable(s.status);
  const ago = agoInWords(s.updated_at, now);
  return ago ? `${head} · ${ago}` : head;
}

/** "3 of 8": finished (complete or failed) jobs of all jobs. */
export const batchCount = (b: ScenarioBatch) => `${b.finished_jobs ?? 0} of ${b.total_jobs ?? b.jobs?.length ?? 0}`;

/**
 * Whether the workspace asks for the project's scenario batches: only on the scenario pages,
 * where batches are started and followed, rather than on every page of a project that may
 * never have one.
 */
export const asksBatches = (pathname: string) => /\/project\/[^/]+\/(ensemble|scenarios)(\/|$)/.test(pathname);
