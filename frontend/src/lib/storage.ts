// Browser storage read defensively: storage may be missing (private mode, sandboxed
// frames), full, or hold text some other version wrote. Every failure falls back to the
// caller's default and a failed write is dropped.

export type StorageArea = 'local' | 'session';

function area(which: StorageArea): Storage | undefined {
  try {
    if (typeof window === 'undefined') return undefined;
    return which === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return undefined;
  }
}

export function readText(key: string, which: StorageArea = 'local'): string | undefined {
  try {
    const value = area(which)?.getItem(key);
    return value ?? undefined;
  } catch {
    return undefined;
  }
}

export function writeText(key: string, value: string, which: StorageArea = 'local'): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    /* full or unavailable: the value lives until reload */
  }
}

export function removeKey(key: string, which: StorageArea = 'local'): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    /* unavailable */
  }
}

/**
 * The stored JSON passed through `accept`, which returns the value to use or undefined for
 * text of the wrong shape; the fallback for anything missing or unreadable.
 */
export function readJson<T>(key: string, accept: (value: unknown) => T | undefined, fallback: T, which: StorageArea = 'local'): T {
  const text = readText(key, which);
  if (text === undefined) return fallback;
  try {
    return accept(JSON.parse(text) as unknown) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown, which: StorageArea = 'local'): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text, which);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Shapes of the interface's own keys.

/** A JSON array of texts; other elements are dropped. */
export function acceptTextList(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
}

/** A JSON object of texts; other members are dropped. */
export function acceptTextMap(value: unknown): Record<string, string> | undefined {
  if (!isRecord(value)) return undefined;
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

export const STORAGE_KEYS = {
  themePreference: 'raven-theme-preference',
  theme: 'raven-theme',
  appearance: 'raven-appearance',
  appearanceCss: 'raven-appearance-css',
  archivedProjects: 'raven-archived-projects',
  lastOpened: 'raven-project-last-opened',
  /** The user allowed the map to fetch its basemap's tiles from outside services. */
  mapTilesAllowed: 'raven-map-tiles-allowed',
  shellPanels: 'tolvane:shell-panels:v1',
  lastProjectContext: 'raven-last-project-context',
  apiToken: 'tolvane:api-token',
  sensitivityJob: (projectId: string) => `raven.sensitivity.${projectId}`,
  /** Per tab: the calibration the Calibration page shows; empty text after a discard. */
  calibrationSelection: (projectId: string) => `calibration_id_${projectId}`,
  modelDrafts: (projectId: string) => `raven:model-drafts:v1:${projectId}`,
  resultsView: (projectId: string) => `tolvane:results-view:v1:${projectId}`,
  pendingChartStyle: 'tolvane:chart-style-pending:v1',
  /** The fit metrics the scenario comparison shows. */
  comparisonMetrics: 'tolvane:scenario-compare-metrics:v1',
  /** The flow indicator the stress-test surface is coloured by. */
  stressIndicator: 'tolvane:stress-indicator:v1',
  /** The gauge the project's last calibration or sensitivity analysis was set to score. */
  scoredPair: (projectId: string) => `tolvane:scored-pair:v1:${projectId}`,
  /** The report panel's last type and format. */
  reportChoice: (projectId: string) => `tolvane:report-choice:v1:${projectId}`,
} as const;
