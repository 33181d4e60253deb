// The texts the sidebar and the data file view show for one catalogue entry.
import type { DataCatalogEntry } from '../../api/types';
import { isRavenInput } from '../model-config/mainFiles';

const spaced = (text: string) => text.replace(/_/g, ' ');

/** The sidebar lists the data files, not the model's Raven input files. */
export const isDataRow = (entry: DataCatalogEntry) => !isRavenInput(entry.name ?? '');

/** The sidebar row's subtitle. */
export function entrySubtitle(entry: DataCatalogEntry): string {
  if (entry.semantic_type) return spaced(entry.semantic_type);
  if (entry.attach_role) return `Model ${entry.attach_role}`;
  return 'Data file';
}

export function typeLabel(entry: DataCatalogEntry | undefined): string {
  if (!entry?.semantic_type) return 'Not detected';
  const text = spaced(entry.semantic_type);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function usedByLabel(entry: DataCatalogEntry | undefined): string {
  if (entry?.attach_role) return entry.attach_role;
  return entry?.in_model_dir ? 'Model input' : 'Not attached';
}

/** Bytes as "812 B", "14 KB" or "2.3 MB"; "—" when the size is unknown. */
export function formatSize(bytes: number | undefined | null): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The editor's role for the answer's "rvt_role". */
export const editorRole = (rvtRole: string | undefined) => (rvtRole === 'gauge' ? 'forcing' : 'observation');

export const cellText = (value: unknown) => (value === null || value === undefined ? '' : typeof value === 'object' ? JSON.stringify(value) : String(value));
