// The Statistics view's stored preferences: defaults, and the merge of a stored object over
// them. Options typed by the user stay texts, as typed.
import { isRecord, readText, writeJson } from '../../lib/storage';

export const STATISTICS_PREFS_KEY = 'raven-statistics-prefs';

export type InputMode = 'project' | 'custom';

export interface FrequencyPrefs {
  distribution: string;
  method: string;
  waterYear: boolean;
  returnPeriods: string;
  minSeparationDays: string;
  minCompleteness: string;
}

export interface UncertaintyPrefs {
  mode: string;
  metric: string;
  bootstrapMethod: string;
  statistic: string;
  confidenceLevel: string;
  nBootstrap: string;
  blockLength: string;
}

export interface TrendPrefs {
  tests: string[];
  alpha: string;
  aggregation: string;
}

export interface PredictionPrefs {
  source: 'auto' | 'bootstrap';
  lowerLevel: string;
  upperLevel: string;
}

export interface GluePrefs {
  metric: string;
  keepFraction: string;
}

export interface StatisticsPrefs {
  chartHeight: number;
  inputMode: InputMode;
  categoryFilter: string;
  frequency: FrequencyPrefs;
  uncertainty: UncertaintyPrefs;
  trends: TrendPrefs;
  prediction: PredictionPrefs;
  glue: GluePrefs;
}

export const KEEP_FRACTIONS = ['0.05', '0.1', '0.2', '0.5'] as const;
export const CHART_HEIGHT_RANGE = { min: 180, max: 420 } as const;

export function defaultStatisticsPrefs(): StatisticsPrefs {
  return {
    chartHeight: 280,
    inputMode: 'project',
    categoryFilter: 'all',
    frequency: {
      distribution: 'auto',
      method: 'annual_maximum',
      waterYear: false,
      returnPeriods: '2, 5, 10, 25, 50, 100',
      minSeparationDays: '7',
      minCompleteness: '90',
    },
    uncertainty: {
      mode: 'model-bootstrap',
      metric: 'NSE',
      bootstrapMethod: 'percentile',
      statistic: 'mean',
      confidenceLevel: '0.95',
      nBootstrap: '1000',
      blockLength: '30',
    },
    trends: { tests: ['mann_kendall', 'sens_slope', 'pettitt'], alpha: '0.05', aggregation: 'annual_mean' },
    prediction: { source: 'auto', lowerLevel: '0.05', upperLevel: '0.95' },
    glue: { metric: 'NSE', keepFraction: '0.1' },
  };
}

/**
 * Fields of `group` replaced by the stored ones of the same kind. A stored value of another
 * kind (a number where a text belongs, a list holding other things) keeps the default, so
 * text some other version wrote cannot break the view.
 */
function mergeGroup<T extends object>(defaults: T, stored: unknown): T {
  if (!isRecord(stored)) return defaults;
  const out: Record<string, unknown> = { ...(defaults as Record<string, unknown>) };
  for (const [key, fallback] of Object.entries(defaults)) {
    const value = stored[key];
    if (Array.isArray(fallback)) {
      if (Array.isArray(value) && value.every((v) => typeof v === 'string')) out[key] = [...value];
    } else if (typeof value === typeof fallback && value !== null) {
      out[key] = value;
    }
  }
  return out as T;
}

const clampHeight = (height: number) => Math.min(CHART_HEIGHT_RANGE.max, Math.max(CHART_HEIGHT_RANGE.min, height));

/** The defaults under a stored object (anything that is not an object gives the defaults). */
export function mergeStatisticsPrefs(stored: unknown): StatisticsPrefs {
  const defaults = defaultStatisticsPrefs();
  if (!isRecord(stored)) return defaults;
  const prefs: StatisticsPrefs = {
    chartHeight:
      typeof stored.chartHeight === 'number' && Number.isFinite(stored.chartHeight) ? clampHeight(stored.chartHeight) : defaults.chartHeight,
    inputMode: stored.inputMode === 'custom' || stored.inputMode === 'project' ? stored.inputMode : defaults.inputMode,
    categoryFilter: typeof stored.categoryFilter === 'string' ? stored.categoryFilter : defaults.categoryFilter,
    frequency: mergeGroup(defaults.frequency, stored.frequency),
    uncertainty: mergeGroup(defaults.uncertainty, stored.uncertainty),
    trends: mergeGroup(defaults.trends, stored.trends),
    prediction: mergeGroup(defaults.prediction, stored.prediction),
    glue: mergeGroup(defaults.glue, stored.glue),
  };
  if (prefs.prediction.source !== 'bootstrap') prefs.prediction.source = 'auto';
  if (!(KEEP_FRACTIONS as readonly string[]).includes(prefs.glue.keepFraction)) prefs.glue.keepFraction = defaults.glue.keepFraction;
  return prefs;
}

/** The stored preferences; text that is not JSON gives the defaults. */
export function loadStatisticsPrefs(): StatisticsPrefs {
  const text = readText(STATISTICS_PREFS_KEY);
  if (text === undefined) return defaultStatisticsPrefs();
  try {
    return mergeStatisticsPrefs(JSON.parse(text) as unknown);
  } catch {
    return defaultStatisticsPrefs();
  }
}

export function saveStatisticsPrefs(prefs: StatisticsPrefs): void {
  writeJson(STATISTICS_PREFS_KEY, prefs);
}
