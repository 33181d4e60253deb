import { http } from './client';
import type { DataCatalogEntry } from './types';

// The answers of the data routes, as far as the views read them.

export interface TablePreview {
  columns: string[];
  sample_rows: Record<string, unknown>[];
  row_count: number;
  suggested_timestamp_col: string | null;
  suggested_value_col: string | null;
  warnings?: string[];
}

export interface DetectionProfile {
  source_kind: string;
  confidence: number;
  label: string;
  description: string;
  suggested_role: string;
  detected_columns: string[];
  station?: { name?: string | null } | null;
  timestep: string;
  warnings: string[];
}

export interface SeriesReport {
  variable: string;
  role: string;
  null_values: number;
  missing_timestamps: number;
  /** The first few dates of each; absent from older answers. */
  null_dates?: string[];
  missing_dates?: string[];
  total_expected: number;
  total_actual: number;
  blocking: boolean;
  recommended_methods: string[];
}

export interface ContinuityReport {
  role: string;
  blocking: boolean;
  needs_transform: boolean;
  blocking_reasons: string[];
  series_reports: SeriesReport[];
}

export interface NormalizedDataset {
  source_kind: string;
  primary_role: string;
  series: unknown[];
}

/** One inline block or linked file of a gauge, and what a forcing import does with it. */
export interface GaugeSourceChange {
  /** The file as the gauge links it, or "the inline :MultiData block". */
  file: string;
  linked: boolean;
  /** Its variables as written; null when it could not be read. */
  variables: string[] | null;
  /** kept: left as it is; split: its other columns alone stay (in kept_in for a file); replaced: nothing of it stays; unread. */
  change: 'kept' | 'split' | 'replaced' | 'unread';
  kept_in: string | null;
}

/** What one gauge reads after a forcing import, as the server wires it. */
export interface GaugeChange {
  gauge: string;
  /** The model had no gauge: this one is added. */
  added: boolean;
  /** The new file. */
  file: string;
  /** The variables Raven reads from the new file. */
  from_new: string[];
  /** What stays in use from the older files. */
  kept: { variable: string; file: string; kept_in: string | null }[];
  /** What the older files gave that the new file's variables take the place of. */
  dropped: { variable: string; file: string; replaced_by: string[] }[];
  sources: GaugeSourceChange[];
}

/** What writing a forcing dataset would change in the model, before anything is written. */
export interface WritePlanAnswer {
  gauges: GaugeChange[];
  warnings: string[];
  /** The sentence the write would be refused with. */
  error: string | null;
}

export interface NormalizePreview {
  profile: DetectionProfile;
  dataset: NormalizedDataset;
  continuity: ContinuityReport;
  write_plan?: WritePlanAnswer;
}

export interface PrepareResult {
  success: boolean;
  message?: string;
  continuity?: ContinuityReport;
  passthrough?: boolean;
  project_stem?: string | null;
  csv_file?: string | null;
  /** One stored file per imported series, in series order. */
  csv_files?: (string | null)[];
  artifacts?: string[];
  model_dir?: string;
  infill_audit?: unknown[];
  warnings?: string[];
  /** For forcing: what each changed gauge reads now. */
  gauges?: GaugeChange[];
}

export interface AttachAnswer {
  target_filename: string;
  rvt_role: string;
  message: string;
}

const base = (id: string) => `/api/data/${id}`;

export interface ReadOptions {
  sheet_name?: string;
  skiprows?: number;
  encoding?: string;
  delimiter?: string;
}

export interface ImportOptions {
  source_kind?: string;
  timestamp_col?: string;
  value_col?: string;
  semantic_type?: string;
  temperature_role?: string;
  sheet_name?: string;
  skiprows?: number;
  delimiter?: string;
  column_map?: Record<string, string>;
  infill_methods?: Record<string, string>;
  subbasin_id?: number | string;
  apply_infill?: boolean;
}

function put(form: FormData, key: string, value: string | number | undefined | null) {
  if (value !== undefined && value !== null && value !== '') form.append(key, String(value));
}

function readForm(file: Blob, options: ReadOptions, withEncoding: boolean): FormData {
  const form = new FormData();
  form.append('file', file);
  put(form, 'sheet_name', options.sheet_name);
  if ((options.skiprows ?? 0) > 0) put(form, 'skiprows', options.skiprows);
  if (withEncoding) put(form, 'encoding', options.encoding);
  put(form, 'delimiter', options.delimiter);
  return form;
}

/** The import options fields in their fixed order, each only when set. */
export function importForm(file: Blob, o: ImportOptions): FormData {
  const form = new FormData();
  form.append('file', file);
  put(form, 'source_kind', o.source_kind);
  put(form, 'timestamp_col', o.timestamp_col);
  put(form, 'value_col', o.value_col);
  put(form, 'semantic_type', o.semantic_type);
  put(form, 'temperature_role', o.temperature_role);
  put(form, 'sheet_name', o.sheet_name);
  if ((o.skiprows ?? 0) > 0) put(form, 'skiprows', o.skiprows);
  put(form, 'delimiter', o.delimiter);
  if (o.column_map && Object.keys(o.column_map).length > 0) put(form, 'column_map_json', JSON.stringify(o.column_map));
  if (o.infill_methods && Object.keys(o.infill_methods).length > 0) {
    put(form, 'infill_methods_json', JSON.stringify(o.infill_methods));
  }
  put(form, 'subbasin_id', o.subbasin_id);
  if (o.apply_infill !== undefined) put(form, 'apply_infill', o.apply_infill ? 'true' : 'false');
  return form;
}

type Columns = [fileName: string, timestampCol?: string, valueCol?: string];
const columns = ([fileName, timestampCol = 'timestamp', valueCol = 'value']: Columns) => ({
  file_name: fileName,
  timestamp_col: timestampCol,
  value_col: valueCol,
});

export const dataApi = {
  listFiles: (id: string) => http.get<unknown>(`${base(id)}/files`),
  listCatalog: (id: string) => http.get<DataCatalogEntry[] | { files?: DataCatalogEntry[] }>(`${base(id)}/catalog`),
  attachToModel: (id: string, body: { source_file: string; role?: string | null; target_name?: string | null }) =>
    http.post<AttachAnswer>(`${base(id)}/attach-to-model`, body),
  mergeForcing: (id: string, body: unknown) => http.post<unknown>(`${base(id)}/merge-forcing`, body),
  getPeriodAlignment: (id: string) => http.get<unknown>(`${base(id)}/period-alignment`),
  listProvenance: (id: string) => http.get<unknown>(`${base(id)}/provenance`),
  getQualityMetrics: (id: string, ...cols: Columns) => http.get<unknown>(`${base(id)}/quality/metrics`, { query: columns(cols) }),
  getTimeseries: (id: string, ...cols: Columns) => http.get<unknown>(`${base(id)}/timeseries`, { query: columns(cols) }),
  getPreview: (id: string, fileName: string, rows = 10) =>
    http.get<unknown>(`${base(id)}/preview`, { query: { file_name: fileName, rows } }),
  qualityCheck: (id: string, body: unknown) => http.post<unknown>(`${base(id)}/quality-check`, body),
  parsePreview: (id: string, file: Blob, options: ReadOptions = {}) =>
    http.post<TablePreview>(`${base(id)}/parse-preview`, readForm(file, options, true)),
  import: (id: string, form: FormData) => http.post<unknown>(`${base(id)}/import`, form),
  detectSource: (id: string, file: Blob, options: ReadOptions = {}) =>
    http.post<{ profile: DetectionProfile }>(`${base(id)}/detect-source`, readForm(file, options, false)),
  normalizePreview: (id: string, file: Blob, options: ImportOptions = {}) =>
    http.post<NormalizePreview>(`${base(id)}/normalize-preview`, importForm(file, options)),
  prepareRavenInput: (id: string, file: Blob, options: ImportOptions = {}) =>
    http.post<PrepareResult>(`${base(id)}/prepare-raven-input`, importForm(file, options)),
  getRavenReadiness: (id: string) => http.get<unknown>(`${base(id)}/raven-readiness`),
};
