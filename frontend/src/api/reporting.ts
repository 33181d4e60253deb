import { API_ORIGIN, http } from './client';
import type { MessageAnswer } from './types';

/** A report type: its name and the sections it is made of unless others are chosen. */
export interface ReportTemplateEntry {
  name: string;
  sections: string[];
}

export interface ReportTemplatesAnswer {
  success: boolean;
  /** By the type's key ("technical", "executive", …). */
  templates: Record<string, ReportTemplateEntry>;
}

/** One section of the catalogue, and why it has no content for this project when it has none. */
export interface ReportSectionEntry {
  id: string;
  label: string;
  description: string;
  available: boolean;
  reason: string | null;
}

export interface ReportChartAnswer {
  title: string;
  x_label: string;
  y_label: string;
  log_scale: boolean;
  x: string[];
  series: { label: string; values: (number | null)[] }[];
}

export type ReportBlockAnswer =
  | { type: 'text' | 'note'; text: string }
  | { type: 'facts'; items: { label: string; value: string }[] }
  | { type: 'table'; columns: string[]; rows: string[][] }
  | { type: 'chart'; chart: ReportChartAnswer };

/** The report as it would be written: its title, subtitle and sections of blocks. */
export interface ReportDocumentAnswer {
  title: string;
  subtitle: string;
  /** What the results are of, set apart under the title; empty: none. */
  notice?: string;
  sections: { id: string; heading: string; blocks: ReportBlockAnswer[] }[];
}

/** Whether the report would be of a run, and of one older than the model files. */
export interface ReportRunState {
  status: 'missing' | 'stale' | 'current';
  last_run_at: string | null;
  /** The model file changed after the run; only when stale. */
  changed_file: string | null;
  changed_at: string | null;
  /** What to tell about it; null for a current run. */
  message: string | null;
}

export interface ReportPreviewAnswer {
  success: boolean;
  document: ReportDocumentAnswer;
  sections: ReportSectionEntry[];
  run_state: ReportRunState;
}

/** A report asked for: its type, and the sections and title when others than the type's are chosen. */
export interface ReportRequest {
  project_id: string;
  report_type: string;
  sections?: string[];
  title?: string;
}

export interface ReportGenerated {
  success: boolean;
  filename: string;
  /** Bytes written. */
  size: number;
  /** The file's extension: "pdf", "docx", "pptx" or "md". */
  format: string;
}

/** A report file in a project's reports folder. */
export interface ReportFileEntry {
  filename: string;
  size: number;
  created: string;
  modified: string;
  /** The extension in capitals: "PDF", "DOCX", "PPTX", "MD". */
  format: string;
}

export interface ReportListAnswer {
  success: boolean;
  count: number;
  /** Newest first. */
  reports: ReportFileEntry[];
}

export const reportingApi = {
  listTemplates: () => http.get<ReportTemplatesAnswer>('/api/reporting/templates'),
  generate: (body: ReportRequest & { format: string }) => http.post<ReportGenerated>('/api/reporting/generate', body),
  preview: (body: ReportRequest) => http.post<ReportPreviewAnswer>('/api/reporting/preview', body),
  list: (projectId?: string) => http.get<ReportListAnswer>('/api/reporting/list', { query: { project_id: projectId } }),
  downloadUrl: (filename: string) => `${API_ORIGIN}/api/reporting/download/${encodeURIComponent(filename)}`,
  async download(filename: string): Promise<void> {
    const bytes = await http.get<Blob>(`/api/reporting/download/${encodeURIComponent(filename)}`, { raw: true });
    saveBlob(bytes, filename);
  },
  delete: (filename: string) => http.delete<MessageAnswer & { success: boolean }>(`/api/reporting/delete/${encodeURIComponent(filename)}`),
};

/** Hands bytes to the browser as a download under `filename`. */
export function saveBlob(bytes: Blob, filename: string): void {
  const address = URL.createObjectURL(bytes);
  const link = document.createElement('a');
  link.href = address;
  link.download = filename;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(address);
}
