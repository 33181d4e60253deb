// The settings backup file: the exported document with this device's appearance.
import { saveBlob } from '../../api/reporting';
import { settingsApi } from '../../api/settings';
import { type Appearance, normalizeAppearance } from '../../lib/theme/appearance';
import { isRecord } from '../../lib/storage';

export const BACKUP_FILE = 'raven-settings-backup.json';

export async function exportSettings(appearance: Appearance): Promise<void> {
  const document = await settingsApi.exportSettings();
  const text = JSON.stringify({ ...document, appearance }, null, 2);
  saveBlob(new Blob([text], { type: 'application/json' }), BACKUP_FILE);
}

export interface ParsedBackup {
  /** What goes to the server: the file without its appearance. */
  document: Record<string, unknown>;
  appearance: Appearance | undefined;
}

/** The backup's parts, or undefined when the text is not a JSON object. */
export function parseBackup(text: string): ParsedBackup | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(parsed)) return undefined;
  const { appearance, ...document } = parsed;
  return { document, appearance: normalizeAppearance(appearance) };
}
