// The eight analyses of the Statistics view and whether the chosen data can feed one.
import type { InputMode } from './prefs';

export type AnalysisId = 'frequency' | 'trends' | 'uncertainty' | 'glue' | 'prediction' | 'parameter' | 'performance' | 'descriptive';
export type Requirement = 'series' | 'any' | 'calibration' | 'pair';

export interface Analysis {
  id: AnalysisId;
  label: string;
  shortLabel: string;
  requirement: Requirement;
  customData: boolean;
  description: string;
}

export const ANALYSES: readonly Analysis[] = [
  {
    id: 'frequency',
    label: 'Frequency analysis',
    shortLabel: 'Frequency',
    requirement: 'series',
    customData: true,
    description: 'Flood return levels from annual maxima or peaks over a threshold, with fitted distributions and confidence intervals.',
  },
  {
    id: 'trends',
    label: 'Trend detection',
    shortLabel: 'Trends',
    requirement: 'series',
    customData: true,
    description: 'Test yearly or monthly values for monotonic trends, Sen slopes and change points.',
  },
  {
    id: 'uncertainty',
    label: 'Uncertainty quantification',
    shortLabel: 'Uncertainty',
    requirement: 'any',
    customData: true,
    description: 'Bootstrap confidence intervals for a series or model performance metric.',
  },
  {
    id: 'glue',
    label: 'GLUE',
    shortLabel: 'GLUE',
    requirement: 'calibration',
    customData: false,
    description:
      'Behavioural parameter sets from the runs of a calibration, scored by the chosen metric. Approximate: the runs are a search path, not a random prior sample.',
  },
  {
    id: 'prediction',
    label: 'Prediction intervals',
    shortLabel: 'Prediction',
    requirement: 'pair',
    customData: false,
    description: "Bands around the simulated flow from the model's own errors, widening as flow rises.",
  },
  {
    id: 'parameter',
    label: 'Calibration trajectory',
    shortLabel: 'Parameters',
    requirement: 'calibration',
    customData: false,
    description: 'Spread and correlation of the parameter values a calibration search visited. Not a posterior distribution.',
  },
  {
    id: 'performance',
    label: 'Performance summary',
    shortLabel: 'Performance',
    requirement: 'pair',
    customData: false,
    description: 'NSE, KGE, RMSE, and related metrics with an observed vs simulated scatter plot.',
  },
  {
    id: 'descriptive',
    label: 'Descriptive statistics',
    shortLabel: 'Descriptive',
    requirement: 'series',
    customData: true,
    description: 'Mean, spread, skew, and histogram for any numeric series.',
  },
];

/** The analysis of an id; an id that names none gives the first. */
export function analysisOf(id: string | null | undefined): Analysis {
  return ANALYSES.find((a) => a.id === id) ?? ANALYSES[0]!;
}

export interface ReadinessInput {
  mode: InputMode;
  /** Values of the data source. */
  valueCount: number;
  /** Aligned points of the selected pair, 0 without one. */
  pairPoints: number;
  /** A calibration session is listed or chosen. */
  hasSession: boolean;
}

/** Why the analysis cannot be shown for this data, or null when it can. */
export function readinessMessage(analysis: Analysis, input: ReadinessInput): string | null {
  const { mode, valueCount, pairPoints, hasSession } = input;
  const custom = mode === 'custom';
  if (custom && !analysis.customData) return `${analysis.label} requires project data. Switch to Project data or choose a different analysis.`;
  if (analysis.requirement === 'pair' && pairPoints < 2) return 'Select an observed/simulated pair from project data.';
  if (analysis.requirement === 'calibration' && !hasSession) return 'Select a calibration session from Calibration, then return here.';
  if (analysis.requirement === 'series' && !custom && valueCount === 0) return 'Select a project series with numeric values.';
  if (analysis.requirement === 'any' && !custom && valueCount === 0 && pairPoints === 0) return 'Select a project series, or an observed/simulated pair.';
  if (custom && valueCount === 0) return 'Paste at least one valid numeric value.';
  return null;
}

/** "{n} pasted values", the entry's label, or "No project data selected". */
export function sourceLabel(mode: InputMode, valueCount: number, entryLabel: string | undefined): string {
  if (mode === 'custom') return `${valueCount.toLocaleString()} pasted values`;
  return entryLabel ?? 'No project data selected';
}
