// The six file slots of a Raven model, each slot's file as the server says Raven reads it,
// and how complete the model is.
import type { ModelReads, ReadFile } from '../../../api/models';

export interface Slot {
  key: 'rvi' | 'rvp' | 'rvh' | 'rvt' | 'rvc' | 'rvd';
  ext: string;
  label: string;
  description: string;
  required: boolean;
}

export const SLOTS: readonly Slot[] = [
  { key: 'rvi', ext: '.rvi', label: 'Main configuration', description: 'Simulation settings, hydrologic processes, and run control', required: true },
  { key: 'rvp', ext: '.rvp', label: 'Parameters', description: 'Soil, vegetation, and land use parameters', required: true },
  { key: 'rvh', ext: '.rvh', label: 'Watershed structure', description: 'Subbasins, HRUs, and watershed topology', required: true },
  { key: 'rvt', ext: '.rvt', label: 'Time series data', description: 'Meteorological and forcing data', required: true },
  { key: 'rvc', ext: '.rvc', label: 'Initial conditions', description: 'Initial state variables (recommended unless set in RVI)', required: false },
  { key: 'rvd', ext: '.rvd', label: 'Data assimilation', description: 'Observation data for assimilation workflows', required: false },
];

export interface ModelFile {
  filename: string;
  content?: string;
  size?: number;
  loadError?: string;
}

const lower = (s: string) => s.toLowerCase();

/**
 * The name of a slot's file: the main file of that kind Raven reads, as the server's model
 * reader answers it. Raven reads no .rvd, so that slot is the file the interface makes.
 */
export function slotName(ext: string, reads: ModelReads | undefined): string | undefined {
  const key = ext.replace(/^\./, '').toLowerCase();
  if (key === 'rvd') return 'model.rvd';
  return key === 'rvi' || key === 'rvp' || key === 'rvh' || key === 'rvt' || key === 'rvc' ? (reads?.main[key] ?? undefined) : undefined;
}

export function slotFile(files: readonly ModelFile[], ext: string, reads: ModelReads | undefined): ModelFile | undefined {
  const name = slotName(ext, reads);
  return name === undefined ? undefined : files.find((f) => f.filename === name);
}

/** The main time series file: the .rvt Raven reads. */
export const mainManifest = (files: readonly ModelFile[], reads: ModelReads | undefined) => slotFile(files, '.rvt', reads);

/** What the server says of a file Raven reaches; none for a file it never opens. */
export const readFileOf = (reads: ModelReads | undefined, name: string): ReadFile | undefined => reads?.files.find((f) => f.path === name);

/**
 * Whether Raven finds forcing in the time series files it reads (the main .rvt and every file
 * it leads to); undefined where it cannot read one of them, which the server's pre-run check
 * names (the user may still run).
 */
function findsForcing(reads: ModelReads | undefined): boolean | undefined {
  const series = (reads?.files ?? []).filter((f) => f.main_kind === 'rvt');
  return series.some((f) => f.problem !== null) ? undefined : series.some((f) => f.forcing > 0);
}

export type SlotState = 'missing' | 'empty' | 'complete';

export function slotState(file: ModelFile | undefined): SlotState {
  if (!file) return 'missing';
  return (file.content ?? '').trim() === '' && !file.loadError ? 'empty' : 'complete';
}

export function slotBadge(slot: Slot, state: SlotState): string {
  if (state === 'complete') return 'Configured';
  if (state === 'empty') return 'Needs content';
  return slot.required ? 'Required' : 'Optional';
}

export function slotAction(slot: Slot, state: SlotState): string {
  if (state === 'missing') return 'Create';
  if (state === 'empty') return 'Fix';
  return slot.required ? 'Edit' : 'Review';
}

/** The time series role the file list shows, by what Raven reads in the file. */
export function timeSeriesLabel(name: string, reads: ModelReads | undefined): string | undefined {
  if (reads?.main.rvt === name) return 'Main time series manifest';
  const read = readFileOf(reads, name);
  if (!read || read.main_kind !== 'rvt' || read.kind === 'rvt') return undefined;
  if (read.forcing > 0) return 'Referenced forcing time series';
  if (read.observations > 0) return 'Referenced observation time series';
  return undefined;
}

// ---------------------------------------------------------------------------------------
// Readiness

export interface Readiness {
  isValid: boolean;
  errors: string[];
  warnings: string[];
  canRun: boolean;
  completedFiles: number;
  requiredFiles: number;
  missingFiles: string[];
}

export function readiness(files: readonly ModelFile[], reads: ModelReads | undefined): Readiness {
  const errors: string[] = [];
  const firstWarnings: string[] = [];
  const warnings: string[] = [];
  const anyContent = files.some((f) => (f.content ?? '').trim() !== '');
  const missingFiles: string[] = [];
  let completed = 0;
  for (const slot of SLOTS.filter((s) => s.required)) {
    const file = slotFile(files, slot.ext, reads);
    if (!file) {
      missingFiles.push(slot.ext);
      if (!anyContent) firstWarnings.push(`${slot.label} file (${slot.ext}) needs to be created`);
      else errors.push(`${slot.label} file (${slot.ext}) is required but missing`);
      continue;
    }
    const text = lower(file.content ?? '');
    if (!file.size && text.trim() === '') {
      errors.push(`${slot.label} file is empty`);
      continue;
    }
    completed += 1;
    if (slot.key === 'rvi') {
      if (!text.includes(':startdate')) errors.push('StartDate is required in RVI file');
      // Raven runs a year where the .rvi gives neither.
      if (!text.includes(':enddate') && !text.includes(':duration')) warnings.push('Neither EndDate nor Duration in the RVI file: Raven runs 365 days from the start date');
      const step = /:timestep\s+(\S+)/.exec(text);
      if (!step) errors.push('TimeStep is required in RVI file');
      else {
        const clock = /^(\d+):(\d+)(?::(\d+))?$/.exec(step[1]!);
        const value = clock ? Number(clock[1]) + Number(clock[2]) + Number(clock[3] ?? 0) : Number(step[1]);
        if (!(value > 0)) errors.push('TimeStep must be greater than zero');
      }
      if (!text.includes(':evaluationmetrics')) warnings.push('No evaluation metrics defined - consider adding metrics for model assessment');
      if (!text.includes(':hydrologicprocesses')) warnings.push('No hydrologic processes defined');
    } else if (slot.key === 'rvp') {
      if (!text.includes(':soilclasses') && !text.includes(':soilprofile')) warnings.push('No soil classes defined - required for most models');
      if (!text.includes(':vegetationclasses') && !text.includes(':landuseclasses')) warnings.push('No vegetation or land use classes defined');
    } else if (slot.key === 'rvh') {
      if (!text.includes(':subbasins') && !text.includes(':subbasin')) errors.push('At least one subbasin must be defined');
      if (!text.includes(':hrus') && !text.includes(':hru')) errors.push('At least one HRU must be defined');
    } else if (slot.key === 'rvt') {
      if (findsForcing(reads) === false) warnings.push('No forcing data sources defined - model will need meteorological inputs');
    }
  }
  const rvi = slotFile(files, '.rvi', reads);
  const rvc = slotFile(files, '.rvc', reads);
  const rvcHasContent = (rvc?.content ?? '').trim() !== '';
  const rviText = lower(rvi?.content ?? '');
  if (!rvcHasContent && rviText.trim() !== '' && !['uniforminitialconditions', 'initialconditions', 'readfromstate'].some((d) => rviText.includes(`:${d}`))) {
    // An empty .rvc runs: Raven then starts the stores at its defaults.
    warnings.push(
      rvc
        ? `${rvc.filename} is empty and the .rvi sets no initial conditions: Raven starts the stores at its defaults`
        : `No ${slotName('.rvc', reads) ?? 'model.rvc'} found and no explicit initial-condition directive detected in RVI`,
    );
  }
  return { isValid: errors.length === 0, errors, warnings: [...firstWarnings, ...warnings], canRun: errors.length === 0 && completed === 4, completedFiles: completed, requiredFiles: 4, missingFiles };
}

export interface ForcingReadiness {
  ready: boolean;
  messages: string[];
}

/** Whether Raven finds forcing data in the time series files it reads. */
export function forcingReadiness(files: readonly ModelFile[], reads: ModelReads | undefined): ForcingReadiness {
  const manifest = mainManifest(files, reads);
  if ((manifest?.content ?? '').trim() === '') return { ready: false, messages: ['Primary .rvt manifest is missing or empty.'] };
  if (findsForcing(reads) === false) {
    return {
      ready: false,
      messages: [`No forcing data found in ${manifest!.filename} or the files it redirects to. Add :Gauge blocks, inline :MultiData, or :RedirectToFile links to forcing time-series .rvt files.`],
    };
  }
  return { ready: true, messages: [] };
}
