import { API_ORIGIN, http } from './client';

export const reportingApi = {
  listTemplates: () => http.get<unknown>('/api/reporting/templates'),
  generate: (body: unknown) => http.post<unknown>('/api/reporting/generate', body),
  preview: (body: unknown) => http.post<unknown>('/api/reporting/preview', body),
  list: (projectId?: string) => http.get<unknown>('/api/reporting/list', { query: { project_id: projectId } }),
  downloadUrl: (filename: string) => `${API_ORIGIN}/api/reporting/download/${encodeURIComponent(filename)}`,
  async download(filename: string): Promise<void> {
    const bytes = await http.get<Blob>(`/api/reporting/download/${encodeURIComponent(filename)}`, { raw: true });
    saveBlob(bytes, filename);
  },
  delete: (filename: string) => http.delete<unknown>(`/api/reporting/delete/${encodeURIComponent(filename)}`),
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
