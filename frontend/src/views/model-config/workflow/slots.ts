// The six file slots of a Raven model, finding each slot's file, the main time series
// manifest, and how complete the model is.
import { splitLines } from '../../../lib/text';
import { inModelFolder } from '../mainFiles';
import { rvtRole } from '../visual/rvtModel';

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
const endsWith = (name: string, ext: string) => lower(name).endsWith(ext);
const named = (files: readonly ModelFile[], name: string) => files.find((f) => lower(f.filename) === lower(name));

const ownFiles = (files: readonly ModelFile[]) => files.filter((f) => inModelFolder(f.filename));

export function primaryStem(all: readonly ModelFile[], primaryRvi?: string | null): string | undefined {
  const files = ownFiles(all);
  const rvi = (primaryRvi && named(files, primaryRvi)?.filename) || primaryRvi || named(files, 'model.rvi')?.filename || files.find((f) => endsWith(f.filename, '.rvi'))?.filename;
  return rvi ? rvi.replace(/\.rvi$/i, '') : undefined;
}

/** The main time series manifest among the .rvt files. */
export function mainManifest(all: readonly ModelFile[], projectName?: string | null, primaryRvi?: string | null): ModelFile | undefined {
  const files = ownFiles(all);
  const rvts = files.filter((f) => endsWith(f.filename, '.rvt'));
  const isFragment = (f: ModelFile) => ['forcing_fragment', 'observation_fragment'].includes(rvtRole(f.content ?? ''));
  if (rvts.length === 1) return isFragment(rvts[0]!) ? undefined : rvts[0];
  if (rvts.length === 0) return undefined;
  const stem = primaryStem(files, primaryRvi);
  return (
    named(rvts, 'model.rvt') ??
    (projectName ? named(rvts, `${projectName}.rvt`) : undefined) ??
    (stem ? named(rvts, `${stem}.rvt`) : undefined) ??
    rvts.find((f) => /:gauge\b/i.test(f.content ?? '')) ??
    rvts.find((f) => !isFragment(f))
  );
}

export function slotFile(all: readonly ModelFile[], ext: string, projectName?: string | null, primaryRvi?: string | null): ModelFile | undefined {
  const files = ownFiles(all);
  if (ext === '.rvi') return (primaryRvi ? named(files, primaryRvi) : undefined) ?? named(files, 'model.rvi') ?? files.find((f) => endsWith(f.filename, '.rvi'));
  if (ext === '.rvt') return mainManifest(files, projectName, primaryRvi);
  const stem = primaryStem(files, primaryRvi);
  return (stem ? named(files, `${stem}${ext}`) : undefined) ?? named(files, `model${ext}`) ?? files.find((f) => endsWith(f.filename, ext));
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

/** The time series role label the file list shows, for .rvt files. */
export function timeSeriesLabel(file: ModelFile, manifest: ModelFile | undefined): string | undefined {
  if (!endsWith(file.filename, '.rvt')) return undefined;
  if (manifest && manifest.filename === file.filename) return 'Main time series manifest';
  const role = rvtRole(file.content ?? '');
  if (role === 'forcing_fragment') return 'Referenced forcing time series';
  if (role === 'observation_fragment') return 'Referenced observation time series';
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

const isBareName = (name: string) => !/[\\/]/.test(name);
const redirectTargets = (text: string) => [...text.matchAll(/:redirecttofile\s+(\S+)/gi)].map((m) => m[1]!);

export function readiness(files: readonly ModelFile[], projectName?: string | null, primaryRvi?: string | null): Readiness {
  const errors: string[] = [];
  const firstWarnings: string[] = [];
  const warnings: string[] = [];
  const anyContent = files.some((f) => (f.content ?? '').trim() !== '');
  const names = new Set(files.map((f) => lower(f.filename)));
  const missingFiles: string[] = [];
  let completed = 0;
  for (const slot of SLOTS.filter((s) => s.required)) {
    const file = slotFile(files, slot.ext, projectName, primaryRvi);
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
      if (!text.includes(':enddate') && !text.includes(':duration')) errors.push('Either EndDate or Duration is required in RVI file');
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
      const targets = redirectTargets(file.content ?? '');
      if (!/:gauge|:gridded|:data/.test(text) && targets.length === 0) warnings.push('No forcing data sources defined - model will need meteorological inputs');
      for (const t of targets) if (isBareName(t) && !names.has(lower(t))) warnings.push(`Referenced data file "${t}" is missing from the model input folder`);
    }
  }
  const rvi = files.find((f) => endsWith(f.filename, '.rvi'));
  const rvcHasContent = files.some((f) => endsWith(f.filename, '.rvc') && (f.content ?? '').trim() !== '');
  const rviText = lower(rvi?.content ?? '');
  if (!rvcHasContent && rviText.trim() !== '' && !['uniforminitialconditions', 'initialconditions', 'readfromstate'].some((d) => rviText.includes(`:${d}`))) {
    warnings.push('No model.rvc found and no explicit initial-condition directive detected in RVI');
  }
  return { isValid: errors.length === 0, errors, warnings: [...firstWarnings, ...warnings], canRun: errors.length === 0 && completed === 4, completedFiles: completed, requiredFiles: 4, missingFiles };
}

export interface ForcingReadiness {
  ready: boolean;
  messages: string[];
}

/** Whether the main manifest has forcing data in place. */
export function forcingReadiness(files: readonly ModelFile[], manifest: ModelFile | undefined): ForcingReadiness {
  const text = manifest?.content ?? '';
  if (text.trim() === '') return { ready: false, messages: ['Primary .rvt manifest is missing or empty.'] };
  const l = lower(text);
  if ((l.includes(':data') && l.includes(':enddata')) || (l.includes(':multidata') && l.includes(':endmultidata'))) return { ready: true, messages: [] };
  const byName = new Map(files.map((f) => [lower(f.filename), f]));
  const refs: string[] = [];
  let inGauge = false;
  let inObs = false;
  for (const raw of splitLines(text)) {
    const line = raw.trim();
    if (/^:gauge\b/i.test(line)) inGauge = true;
    else if (/^:endgauge/i.test(line)) inGauge = false;
    else if (/^:observationdata/i.test(line)) inObs = true;
    else if (/^:endobservationdata/i.test(line)) inObs = false;
    const m = /^:redirecttofile\s+(\S+)/i.exec(line);
    if (!m) continue;
    const target = m[1]!;
    const file = byName.get(lower(target.split(/[\\/]/).pop()!));
    const forcingFragment = file && rvtRole(file.content ?? '') === 'forcing_fragment';
    const foreignRvt = lower(target).endsWith('.rvt') && !file;
    if (inGauge || (!inObs && (forcingFragment || foreignRvt))) if (!refs.some((r) => lower(r) === lower(target))) refs.push(target);
  }
  if (refs.length === 0) {
    return { ready: false, messages: ['No gauge forcing sources found in the primary .rvt file. Add :Gauge blocks, inline :MultiData, or :RedirectToFile links to forcing time-series .rvt files.'] };
  }
  const missing = refs.filter((r) => isBareName(r) && !byName.has(lower(r)));
  return missing.length > 0 ? { ready: false, messages: missing.map((n) => `Referenced forcing file "${n}" is missing from the model input folder.`) } : { ready: true, messages: [] };
}
