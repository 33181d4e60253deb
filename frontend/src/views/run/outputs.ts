// Reading the output options answer for the Run page's "Results output" panel.
import { isRecord } from '../../lib/storage';

export interface OutputPreset {
  id: string;
  label: string;
  description?: string;
  option_ids: string[];
  results_summary?: string;
}

export interface OutputOptions {
  options: { id?: string; label: string; enabled: boolean; kind: string }[];
  presets: OutputPreset[];
  enabled_option_ids: string[];
  coverage: Record<string, string>;
  rvi_filename: string | null;
  saved_rvi?: string;
}

const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

export function readOutputOptions(answer: unknown): OutputOptions {
  const a = isRecord(answer) ? answer : {};
  const options = (Array.isArray(a.options) ? a.options : []).filter(isRecord).map((o) => ({
    id: typeof o.id === 'string' ? o.id : undefined,
    label: String(o.label ?? o.id ?? ''),
    enabled: o.enabled === true,
    kind: String(o.kind ?? ''),
  }));
  const presets = (Array.isArray(a.presets) ? a.presets : [])
    .filter((p): p is Record<string, unknown> => isRecord(p) && typeof p.id === 'string')
    .map((p) => ({
      id: p.id as string,
      label: String(p.label ?? p.id),
      description: typeof p.description === 'string' ? p.description : undefined,
      option_ids: texts(p.option_ids),
      results_summary: typeof p.results_summary === 'string' ? p.results_summary : undefined,
    }));
  const coverage: Record<string, string> = {};
  if (isRecord(a.coverage)) for (const [k, v] of Object.entries(a.coverage)) coverage[k] = String(v);
  return {
    options,
    presets,
    enabled_option_ids: texts(a.enabled_option_ids),
    coverage,
    rvi_filename: typeof a.rvi_filename === 'string' ? a.rvi_filename : null,
    saved_rvi: typeof a.saved_rvi === 'string' ? a.saved_rvi : undefined,
  };
}

export function enabledOutputsText(o: OutputOptions): string {
  const labels = o.options.filter((opt) => opt.enabled && opt.kind !== 'standard').map((opt) => opt.label);
  return labels.length > 0 ? labels.join(' · ') : 'Only standard Raven outputs. Add optional outputs for richer Results plots.';
}

const COVERAGE_LABELS: Record<string, string> = {
  hydrograph: 'Hydrograph',
  snowpack: 'Snowpack',
  watershedForcings: 'Watershed forcings',
  explore: 'Explore',
  waterBalance: 'Water balance',
};

export const coverageLabel = (key: string) => COVERAGE_LABELS[key] ?? key;

/** `hasCompletedRun`: a run has finished, so what is ready is already in Results. */
export function coverageState(state: string, hasCompletedRun = false): { text: string; colour: 'teal' | 'yellow' | 'gray' } {
  if (state === 'ready') return { text: hasCompletedRun ? 'Shown in Results' : 'Ready after run', colour: 'teal' };
  if (state === 'missing_config') return { text: 'Needs RVI config', colour: 'yellow' };
  return { text: 'Run required', colour: 'gray' };
}

export function coverageWarnings(coverage: Record<string, string>): string {
  const out: string[] = [];
  if (coverage.snowpack === 'missing_config') out.push('Snowpack plots need a snow-capable model chain in the RVI.');
  if (coverage.watershedForcings === 'missing_config') out.push('Watershed forcings need input forcing CSVs or :WriteForcingFunctions in the RVI.');
  return out.join(' ');
}
