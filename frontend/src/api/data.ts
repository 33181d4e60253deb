import { http } from './client';
import type { DataCatalogEntry } from './types';

// The answers of the data routes, as far as the views read them.

/** One row of a table read from a file: each column's text or number, null where empty. */
export type TableRow = Record<string, string | number | null>;

export interface TablePreview {
  columns: string[];
  sample_rows: TableRow[];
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
  /** The stations of a file that holds several, for the user to pick the one imported. */
  stations?: ProfileStation[] | undefined;
  timestep: string;
  warnings: string[];
  /** A station export's column of each forcing variable it gives. */
  variable_columns?: Record<string, string>;
}

export interface ProfileStation {
  id: string;
  name: string;
  latitude: number | null;
  longitude: number | null;
  /** "STRATFORD WWTP (Climate ID 6148105, 43.37, −81.00)". */
  label: string;
  rows: number;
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
  /** The fill methods the writer applies to the variable; absent from older answers. */
  infill_methods?: string[];
  /** Steps of this variable the file gives in more than one row. */
  duplicate_timestamps?: number;
  /** The sentence naming a column whose values over a year or more are all one number. */
  one_value?: string;
}

export interface ContinuityReport {
  role: string;
  blocking: boolean;
  needs_transform: boolean;
  blocking_reasons: string[];
  series_reports: SeriesReport[];
  /** Dates the file gives in more than one row; absent from older answers. */
  repeated_steps?: { count: number; equal: number; differing: number; listed: string[]; choice: string };
}

export interface DatasetStation {
  name: string;
  station_id: string | null;
  latitude: number | null;
  longitude: number | null;
  elevation: number | null;
}

/** One series of a normalised dataset, as Raven's variable. */
export interface DatasetSeries {
  variable: string;
  role: string;
  unit: string;
  record_count: number;
  source_column: string | null;
  /** "YYYY-MM-DDTHH:MM:SS"; null for an empty series. */
  start: string | null;
  end: string | null;
}

export interface NormalizedDataset {
  source_kind: string;
  source_filename: string;
  timestep: string;
  station: DatasetStation | null;
  /** How the file was read and what it was taken as; open, as stored with the import. */
  provenance: Record<string, unknown>;
  primary_role: string;
  series: DatasetSeries[];
}

/** How the gaps of one variable were filled. */
export interface InfillAuditEntry {
  variable: string;
  method: string;
  original_nulls: number;
  missing_timestamps_filled: number;
  values_filled: number;
  final_nulls: number;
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
  /** The model's gauges, as Raven names them; the user picks one where there are several. */
  gauge_names?: string[];
  /** What the data hold that the user is asked about before the write (a maximum below its minimum on a few days). */
  doubts?: string[];
  warnings: string[];
  /** The sentence the write would be refused with. */
  error: string | null;
  /** Old data replaced by a file that covers less of the model's run: both periods and where Raven would stop. */
  shorter_period?: string | null;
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
  infill_audit?: InfillAuditEntry[];
  warnings?: string[];
  /** For forcing: what each changed gauge reads now. */
  gauges?: GaugeChange[];
}

export interface AttachAnswer {
  target_filename: string;
  rvt_role: string;
  message: string;
}

/** A named figure of the present values (count, mean, quantiles, completeness, …); null where it can't be computed. */
export type DescriptiveStatistics = Record<string, number | null>;

/** A stored series' quality summary. */
export interface QualityReport {
  total_records: number;
  good_records: number;
  missing_records: number;
  outlier_records: number;
  gap_records: number;
  duplicate_records: number;
  statistics: DescriptiveStatistics;
  completeness: number | null;
  recommendations: string[];
}

/** A stretch of time longer than one and a half steps without a record. */
export interface TimeGap {
  start: string;
  end: string;
  days: number;
}

export interface QualityMetrics {
  file_name: string;
  total_records: number;
  missing_count: number;
  missing_percent: number | null;
  /** Positions (absent values counted) of the values outside the fences. */
  outliers: number[];
  outlier_count: number;
  gaps: TimeGap[];
  statistics: DescriptiveStatistics;
  recommendations: string[];
}

export interface QualityIssue {
  flag: 'outlier' | 'gap';
  timestamp: string;
  value: number | null;
  message: string;
  severity: string;
}

export interface QualityCheckAnswer {
  project_id: string;
  status: string;
  message: string;
  report: QualityReport & { issues: QualityIssue[]; suspect_records: number };
}

export interface ImportAnswer {
  project_id: string;
  status: string;
  message: string;
  records_imported: number;
  saved_filename: string;
  semantic_type: string;
  raven_column: string | null;
  provenance_path: string;
  quality_report: QualityReport;
}

/** One stored series' values, read with the columns asked for. */
export interface StoredSeries {
  timestamps: string[];
  values: (number | null)[];
  variable: string;
}

/** The model's simulation window against its forcing's cover. */
export interface PeriodAlignment {
  project_id: string;
  /** "aligned", "warning" or (neither found) "unknown". */
  status: 'aligned' | 'warning' | 'unknown';
  aligned: boolean;
  simulation: { start: string; end: string; duration_days: number; time_step: number } | null;
  forcing: { file: string; start: string; end: string; last_record: string; records: number } | null;
  /** Each disagreement in a sentence. */
  issues: string[];
  warnings: string[];
}

export interface DataCatalogAnswer {
  project_id: string;
  /** The model folder as the entries' locations name it. */
  model_dir: string;
  files: DataCatalogEntry[];
}

export interface ProvenanceEntry {
  file: string;
  relative_path: string;
  provenance_path: string;
  /** The record stored with the import, as written then. */
  metadata: Record<string, unknown>;
}

/** What an import wrote into the model, as its manifest keeps it: the files it generated and wired, or the Raven file it passed through. */
export type ImportArtifacts =
  | { project_stem: string | null; primary_rvi: string | null; artifacts: (string | null)[]; model_dir: string; rvt_updated: boolean; backup_path: string | null }
  | { passthrough: true; artifact: string };

/** One import's manifest in the data folder. */
export interface PipelineEntry {
  file: string;
  sidecar: string;
  continuity: ContinuityReport | null;
  artifacts: ImportArtifacts | null;
  infill_audit: InfillAuditEntry[];
}

/** A forcing file built from stored series and linked into the model. */
export interface MergedForcing {
  project_id: string;
  target_filename: string;
  source_files: string[];
  variables: string[];
  records: number;
  start: string;
  end: string;
  role: string;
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
  /** The gauge a forcing import is for, as Raven names it. */
  gauge?: string;
  /** The station imported, by its identifier, of a file that holds several. */
  station?: string;
  /** Which row of a date given twice with different values is kept: "first", "last" or "refuse". */
  duplicates?: string;
  /** The user confirmed replacing old data by a file that covers less of the model's run. */
  replace_shorter?: boolean;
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
  put(form, 'gauge', o.gauge);
  put(form, 'station', o.station);
  put(form, 'duplicates', o.duplicates);
  if (o.apply_infill !== undefined) put(form, 'apply_infill', o.apply_infill ? 'true' : 'false');
  if (o.replace_shorter) put(form, 'replace_shorter', 'true');
  return form;
}

type Columns = [fileName: string, timestampCol?: string, valueCol?: string];
const columns = ([fileName, timestampCol = 'timestamp', valueCol = 'value']: Columns) => ({
  file_name: fileName,
  timestamp_col: timestampCol,
  value_col: valueCol,
});

export const dataApi = {
  listFiles: (id: string) => http.get<{ files: string[] }>(`${base(id)}/files`),
  listCatalog: (id: string) => http.get<DataCatalogAnswer>(`${base(id)}/catalog`),
  attachToModel: (id: string, body: { source_file: string; role?: string | null; target_name?: string | null }) =>
    http.post<AttachAnswer>(`${base(id)}/attach-to-model`, body),
  mergeForcing: (
    id: string,
    body: { precip_file: string; temp_max_file?: string | null; temp_min_file?: string | null; target_name?: string | null },
  ) => http.post<MergedForcing>(`${base(id)}/merge-forcing`, body),
  getPeriodAlignment: (id: string) => http.get<PeriodAlignment>(`${base(id)}/period-alignment`),
  listProvenance: (id: string) =>
    http.get<{ project_id: string; count: number; entries: ProvenanceEntry[] }>(`${base(id)}/provenance`),
  getQualityMetrics: (id: string, ...cols: Columns) => http.get<QualityMetrics>(`${base(id)}/quality/metrics`, { query: columns(cols) }),
  getTimeseries: (id: string, ...cols: Columns) => http.get<StoredSeries>(`${base(id)}/timeseries`, { query: columns(cols) }),
  getPreview: (id: string, fileName: string, rows = 10) =>
    http.get<TableRow[]>(`${base(id)}/preview`, { query: { file_name: fileName, rows } }),
  qualityCheck: (id: string, body: { data_file: string; timestamp_col?: string; value_col?: string }) =>
    http.post<QualityCheckAnswer>(`${base(id)}/quality-check`, body),
  parsePreview: (id: string, file: Blob, options: ReadOptions = {}) =>
    http.post<TablePreview>(`${base(id)}/parse-preview`, readForm(file, options, true)),
  import: (id: string, form: FormData) => http.post<ImportAnswer>(`${base(id)}/import`, form),
  detectSource: (id: string, file: Blob, options: ReadOptions = {}) =>
    http.post<{ profile: DetectionProfile }>(`${base(id)}/detect-source`, readForm(file, options, false)),
  normalizePreview: (id: string, file: Blob, options: ImportOptions = {}) =>
    http.post<NormalizePreview>(`${base(id)}/normalize-preview`, importForm(file, options)),
  prepareRavenInput: (id: string, file: Blob, options: ImportOptions = {}) =>
    http.post<PrepareResult>(`${base(id)}/prepare-raven-input`, importForm(file, options)),
  getRavenReadiness: (id: string) =>
    http.get<{ project_id: string; pipeline_entries: PipelineEntry[]; catalog: DataCatalogAnswer; period_alignment: PeriodAlignment }>(
      `${base(id)}/raven-readiness`,
    ),
};
