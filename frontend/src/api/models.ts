import { ApiError, errorMessage, http } from './client';
import type { ModelFileEncoding, ModelFileEntry } from './types';

export interface ValidationIssue {
  severity: string;
  category: string;
  message: string;
  file?: string | null;
  line?: number | null;
  suggestion?: string | null;
}

export interface ValidationAnswer {
  filename: string;
  valid: boolean;
  warnings: string[];
  errors: ValidationIssue[];
}

/** A save refused because the file's encoding cannot hold a character of the new text. */
export interface EncodingRefusal {
  message: string;
  encoding: ModelFileEncoding;
  character: string;
}

/** A save refused because the file changed (or went) since the text was read. */
export interface VersionConflict {
  message: string;
  /** The version the file has now; null when it was removed. */
  currentVersion: string | null;
}

function conflictDetail(error: unknown): Record<string, unknown> | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const body = error.body as { detail?: unknown } | null;
  const detail = body && typeof body === 'object' ? body.detail : undefined;
  return detail && typeof detail === 'object' ? (detail as Record<string, unknown>) : null;
}

/** The refusal of a save from a version the file no longer has, when it is one. */
export function versionConflict(error: unknown): VersionConflict | null {
  const d = conflictDetail(error);
  if (!d || d.code !== 'version_conflict' || typeof d.message !== 'string') return null;
  return { message: d.message, currentVersion: typeof d.current_version === 'string' ? d.current_version : null };
}

/** The refusal a failed save carries, when it is one; the editor then offers UTF-8. */
export function encodingRefusal(error: unknown): EncodingRefusal | null {
  const d = conflictDetail(error);
  if (!d) return null;
  if (d.code !== 'encoding_cannot_hold' || typeof d.message !== 'string') return null;
  return {
    message: d.message,
    encoding: d.encoding === 'utf-8' ? 'utf-8' : 'windows-1252',
    character: typeof d.character === 'string' ? d.character : '',
  };
}

/** A save or upload refused because the file is a link out of the model folder. */
export interface OutsideLinkRefusal {
  message: string;
  /** Where the link leads. */
  target: string;
}

/** The refusal of a write to a link out of the model folder, when it is one; the editor then offers a copy in the folder. */
export function outsideLinkRefusal(error: unknown): OutsideLinkRefusal | null {
  const d = conflictDetail(error);
  if (!d || d.code !== 'outside_link' || typeof d.message !== 'string') return null;
  return { message: d.message, target: typeof d.target === 'string' ? d.target : '' };
}

/** How the editor names a file's encoding. */
export function encodingLabel(encoding: ModelFileEncoding | undefined): string {
  return encoding === 'windows-1252' ? 'Windows-1252 (Latin-1)' : 'UTF-8';
}

/** A model file as the folder lists it. */
export interface StoredModelFile {
  /** The extension without its dot ("rvi", "rvh", …), or the name where it has none. */
  file_type: string;
  filename: string;
  size: number;
  modified_at: string;
  /** Where the file leads when it is a link out of the model folder. */
  outside_target?: string;
  /** False for a file Raven doesn't read: an old copy no file of the model names. */
  read?: boolean;
}

/** The kinds of file Raven reads as a model's main files. */
export type MainKind = 'rvi' | 'rvp' | 'rvh' | 'rvt' | 'rvc' | 'rvl' | 'rvg' | 'rve' | 'rvm';
export type ReadKind = MainKind | 'redirected' | 'netcdf' | 'ensim';

/** A file Raven reaches, as the model reader finds it. */
export interface ReadFile {
  kind: ReadKind;
  /** The kind of the main file it is read for: its own, or the one whose redirect reached it. */
  main_kind: ReadKind;
  /** From the model folder ("data_obs/flow.rvt"), else the whole path. */
  path: string;
  named_by: { file: string; line: number; directive: string } | null;
  link: boolean;
  outside: boolean;
  problem: string | null;
  /** Why Raven cannot read it, naming the line that names it. */
  message: string | null;
  /** The :Gauge block whose redirect reached it. */
  gauge: string | null;
  /** How many forcing blocks and observation blocks it holds. */
  forcing: number;
  observations: number;
}

/** Which files Raven reads: the main file of each kind (null where it reads none) and every file it reaches, in order. */
export interface ModelReads {
  rvi: string;
  main: { rvi: string } & Record<Exclude<MainKind, 'rvi'>, string | null>;
  files: ReadFile[];
}

/** Whether the last run's results are of the files the model reads as they are now. */
export interface ModelRunState {
  status: 'missing' | 'stale' | 'current';
  last_run_at: string | null;
  /** When that run read the model files: its start, or its end for a run that kept no list of them. */
  files_read_at: string | null;
  changed_file: string | null;
  changed_at: string | null;
  /** Stale: every file Raven reads whose bytes changed since the run read them, oldest first; `saved_at` null for a file gone. */
  changed_files: { name: string; saved_at: string | null }[];
  /** The newest run, when it failed or was stopped after the last finished one. */
  failed_run: { status: 'failed' | 'cancelled'; at: string; reason: string } | null;
  message: string | null;
}

/** A model file with its text, as read, written or uploaded, and the encoding it is saved in. */
export interface ModelFileText {
  file_type: string;
  filename: string;
  content: string;
  size: number;
  encoding?: ModelFileEncoding;
  /** The version of the bytes read or written, as the ETag names it. */
  version?: string;
  /** Where the file leads when it is a link out of the model folder. */
  outside_target?: string;
}

export interface ModelUploadAnswer {
  uploaded: number;
  files: ModelFileText[];
}

/** The answer of the RVP repair: where it was needed, the new text and what was kept. */
export interface RvpRepairAnswer {
  success: boolean;
  repaired: boolean;
  /** Said when nothing needed repair. */
  message?: string;
  preserved_count?: number;
  applied?: string[];
  unmapped?: string[];
  content?: string;
  backup_path?: string;
}

const BINARY_EXTENSIONS = /\.(exe|dll|so|dylib|bin|zip|7z|gz|tar|png|jpg|jpeg|gif|webp|pdf)$/i;
const files = (id: string) => `/api/models/${id}/files`;

export const modelsApi = {
  listFiles: (id: string) => http.get<StoredModelFile[]>(files(id)),
  reads: (id: string) => http.get<ModelReads>(`/api/models/${id}/reads`),
  runState: (id: string) => http.get<ModelRunState>(`/api/models/${id}/run-state`),
  /** Every listed file with its text; a file that cannot be read keeps its entry with the reason. */
  async listFilesWithContent(id: string): Promise<ModelFileEntry[]> {
    const listed = await modelsApi.listFiles(id);
    return Promise.all(
      listed.map(async (stored) => {
        const name = stored.filename;
        const entry: ModelFileEntry = { ...stored, name };
        if (BINARY_EXTENSIONS.test(name)) return { ...entry, loadError: 'Binary files are not loaded as model text' };
        try {
          const file = await modelsApi.getFile(id, name);
          return { ...entry, ...file };
        } catch (error) {
          const message = errorMessage(error, 'Failed to load file content');
          return { ...entry, loadError: message };
        }
      }),
    );
  },
  /** With `openOutside` a link out of the model folder is read too (the user opened it); without, it is refused. */
  getFile: (id: string, filename: string, openOutside = false) =>
    http.get<ModelFileText>(`${files(id)}/${encodeURIComponent(filename)}`, openOutside ? { query: { open_outside: true } } : undefined),
  /**
   * Saves in `encoding`, or else in the encoding the file has now. With `version` (the one the
   * text was read at) a file changed since is refused with a version conflict; without one the
   * file is written whatever it holds. With `copyIntoFolder` (the user confirmed it) a file
   * that is a link out of the model folder becomes a copy in it, the linked file left as it is.
   */
  saveFile: (id: string, filename: string, content: string, encoding?: ModelFileEncoding, version?: string, copyIntoFolder = false) =>
    http.post<ModelFileText>(
      `${files(id)}/${encodeURIComponent(filename)}`,
      {
        file_type: filename.includes('.') ? filename.slice(filename.lastIndexOf('.') + 1) : filename,
        content,
        filename,
        ...(encoding ? { encoding } : {}),
        ...(version ? { version } : {}),
      },
      copyIntoFolder ? { query: { copy_into_folder: true } } : undefined,
    ),
  // Answered 204, without a body.
  deleteFile: (id: string, filename: string) => http.delete<void>(`${files(id)}/${encodeURIComponent(filename)}`),
  validateFile: (id: string, filename: string) => http.post<ValidationAnswer>(`/api/models/${id}/validate/${encodeURIComponent(filename)}`),
  /** `version`: the version of the file of that name the caller holds, so that an upload never replaces a save made elsewhere since. */
  uploadFile(id: string, file: Blob, version?: string, copyIntoFolder = false) {
    const form = new FormData();
    form.append('file', file);
    return http.post<ModelUploadAnswer>(`/api/models/${id}/upload`, form, {
      ...(version ? { ifMatch: version } : {}),
      ...(copyIntoFolder ? { query: { copy_into_folder: true } } : {}),
    });
  },
  repairRvpVisualFormat: (id: string) => http.post<RvpRepairAnswer>(`/api/models/${id}/repair-rvp-visual-format`),
};

/** A model structure template: its processes by their RVI commands. */
export interface StructureTemplate {
  id: string;
  name: string;
  description: string;
  model_type: string;
  evaporation: string;
  soil_model: string;
  snow_balance: string;
  infiltration: string;
  percolation: string;
  baseflow: string;
}

/** The model files a template wrote into the project. */
export interface TemplateApplied {
  written: string[];
  template_id: string;
}

export const templatesApi = {
  list: (params?: Record<string, string>) =>
    http.get<{ templates: StructureTemplate[]; count: number }>('/api/templates/list', { query: params }),
  get: (id: string) => http.get<StructureTemplate>(`/api/templates/${id}`),
  apply: (body: { project_id: string; template_id: string }) => http.post<TemplateApplied>('/api/templates/apply', body),
  listClimateZones: () => http.get<{ zones: string[] }>('/api/templates/climate-zones'),
  // No regional lookup is built in: the parameters are always empty, with the message saying so.
  getRegionalParams: (params?: Record<string, string>) =>
    http.get<{ parameters: Record<string, number>; message: string }>('/api/templates/regional-params', { query: params }),
};
