// Which command palette entries a query shows.
import { words } from './text';

export interface PaletteEntry {
  id: string;
  group: string;
  title: string;
  subtitle?: string;
  keywords?: string[];
}

export const PROJECTS_GROUP = 'Projects';
const QUERY_LIMIT = 40;
const IDLE_PROJECT_LIMIT = 6;

/** Every blank-separated word of the lower-cased query occurs in the title, subtitle and keywords. */
export function matchesQuery(entry: PaletteEntry, query: string): boolean {
  const wanted = words(query.toLowerCase());
  const text = [entry.title, entry.subtitle ?? '', ...(entry.keywords ?? [])].join(' ').toLowerCase();
  return wanted.every((word) => text.includes(word));
}

/** With a query the first 40 matches; without, everything but at most 6 projects. */
export function filterPaletteEntries<T extends PaletteEntry>(entries: readonly T[], query: string): T[] {
  if (query.trim() === '') {
    let projects = 0;
    return entries.filter((e) => e.group !== PROJECTS_GROUP || ++projects <= IDLE_PROJECT_LIMIT);
  }
  return entries.filter((e) => matchesQuery(e, query)).slice(0, QUERY_LIMIT);
}

/** Newest first by the last visit, else by the last change; the two texts compared as written. */
export function projectsByRecency<T extends { id: string; updated_at?: string | undefined }>(
  projects: readonly T[],
  lastOpened: Record<string, string>,
): T[] {
  const key = (p: T) => lastOpened[p.id] ?? p.updated_at ?? '';
  return [...projects].sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
}
