// Editing a preferences object one key at a time.
import { isRecord } from '../../lib/storage';
import type { Preferences } from '../../lib/preferences';

/** A copy with `value` at section.key (or at key when the section is null). */
export function withValue(prefs: Preferences, sectionKey: string | null, key: string, value: unknown): Preferences {
  if (sectionKey === null) return { ...prefs, [key]: value };
  const current = isRecord(prefs[sectionKey]) ? (prefs[sectionKey] as Preferences) : {};
  return { ...prefs, [sectionKey]: { ...current, [key]: value } };
}

export function readValue(prefs: Preferences, sectionKey: string | null, key: string): unknown {
  if (sectionKey === null) return prefs[key];
  const current = prefs[sectionKey];
  return isRecord(current) ? current[key] : undefined;
}

export interface SectionEditor {
  prefs: Preferences;
  get(key: string): unknown;
  set(key: string, value: unknown): void;
  reset(): void;
}
