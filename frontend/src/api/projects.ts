import { http } from './client';
import type { SeriesCatalogAnswer } from './results';
import type { Project, ProjectCreateBody, ProjectPreferencesAnswer, RemoveAnswer } from './types';

/** One output Raven can be asked for in the RVI, and whether this model can give it. */
export interface OutputOptionEntry {
  id: string;
  /** "standard" outputs are always written. */
  kind: string;
  label: string;
  description: string;
  category: string;
  available: boolean;
  enabled: boolean;
  unavailable_reason: string | null;
  /** The result views it feeds. */
  enables_results: string[];
}

export interface OutputPresetEntry {
  id: string;
  label: string;
  description: string;
  option_ids: string[];
  results_summary: string;
}

/** The model's output options: what its RVI asks for and which result views that feeds. */
export interface OutputOptionsAnswer {
  project_id: string;
  rvi_filename: string | null;
  /** What the model has that decides which outputs it can give. */
  capabilities: {
    processes: string[];
    storages: string[];
    forcing_columns: string[];
    has_observations: boolean;
    has_forcing_input_csv: boolean;
  };
  options: OutputOptionEntry[];
  /** Option ids by group ("standard", "flags", "storage", "forcing", "flux"). */
  groups: Record<string, string[]>;
  presets: OutputPresetEntry[];
  /** Each result view's state: "ready", "needs_run", "missing_config", … */
  coverage: Record<string, string>;
  enabled_option_ids: string[];
}

/** The options after a preset was written into the RVI. */
export interface OutputPresetApplied extends OutputOptionsAnswer {
  saved_rvi: string;
  applied_preset: string;
}

/** Where the project's model files are, and its RVI files. */
export interface ModelPathAnswer {
  workspace: string;
  model_dir: string;
  /** The model folder below the workspace; "" when they are the same. */
  model_dir_relative: string;
  primary_rvi: string | null;
  rvi_files: string[];
  /** With two .rvi files Raven could be started with, the sentence naming the one that runs. */
  main_rvi_note?: string;
}

/** The files of an opened model folder and what was made of them. */
export interface ImportInventory {
  files: { filename: string; size: number; path: string }[];
  warnings: string[];
  primary_rvi: string | null;
  primary_rvt: string | null;
  project_stem: string | null;
  rvi_files: string[];
  has_existing_model: boolean;
}

/** The projects that can be opened: the list without the entries it could not read. */
export const openableProjects = (projects: readonly Project[] | undefined): Project[] => (projects ?? []).filter((p) => p.error === undefined);

const project = (id: string) => `/api/projects/${id}`;

export const projectsApi = {
  async list(): Promise<Project[]> {
    const answer = await http.get<Project[]>('/api/projects');
    if (!Array.isArray(answer)) throw new Error('Project list response was not a list');
    return answer;
  },
  get: (id: string) => http.get<Project>(project(id)),
  getModelPath: (id: string) => http.get<ModelPathAnswer>(`${project(id)}/model-path`),
  getImportInventory: (id: string) => http.get<ImportInventory>(`${project(id)}/import-inventory`),
  setPrimaryRvi: (id: string, name: string) => http.put<Project>(`${project(id)}/primary-rvi`, { primary_rvi: name }),
  // The results' series catalogue, also there without a run (the model's observed inputs).
  getAnalysisSeries: (id: string) => http.get<SeriesCatalogAnswer>(`${project(id)}/analysis-series`),
  getOutputOptions: (id: string) => http.get<OutputOptionsAnswer>(`${project(id)}/output-options`),
  applyOutputPreset: (id: string, presetId: string) =>
    http.post<OutputPresetApplied>(`${project(id)}/output-options/apply-preset`, { preset_id: presetId }),
  create: (body: ProjectCreateBody) => http.post<Project>('/api/projects', body),
  remove: (id: string, deleteFiles = false) =>
    http.delete<RemoveAnswer>(project(id), { query: { delete_files: deleteFiles } }),
  openFolder: (path: string) => http.post<Project>('/api/projects/open-folder', { path }),
  openSimpleHbvExample: () => http.post<Project>('/api/projects/examples/simple-lumped-hbv/open'),
  update: (id: string, body: ProjectCreateBody) => http.put<Project>(project(id), body),
  getPreferences: (id: string) => http.get<ProjectPreferencesAnswer>(`${project(id)}/preferences`),
  updatePreferences: (id: string, preferences: Record<string, unknown>) =>
    http.put<ProjectPreferencesAnswer>(`${project(id)}/preferences`, { preferences }),
  clearPreferences: (id: string) => http.put<ProjectPreferencesAnswer>(`${project(id)}/preferences`, { clear: true }),
};
