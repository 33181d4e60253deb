// Which command palette entries a query shows.
import { PROJECT_PAGES, RESULT_VIEWS } from './projectPages';
import { words } from './text';

export interface PaletteEntry {
  id: string;
  group: string;
  title: string;
  subtitle?: string;
  keywords?: string[];
}

export const PROJECTS_GROUP = 'Projects';
export const PROJECT_GROUP = 'This project';
export const FILES_GROUP = 'Model files';
const QUERY_LIMIT = 40;
const IDLE_PROJECT_LIMIT = 6;

/** Every blank-separated word of the lower-cased query occurs in the title, subtitle and keywords. */
export function matchesQuery(entry: PaletteEntry, query: string): boolean {
  const wanted = words(query.toLowerCase());
  const text = [entry.title, entry.subtitle ?? '', ...(entry.keywords ?? [])].join(' ').toLowerCase();
  return wanted.every((word) => text.includes(word));
}

/** How well an entry's title answers the query: 0 when it starts with the query, 1 when it holds every word, else 2. */
function titleRank(entry: PaletteEntry, query: string): number {
  const title = entry.title.toLowerCase();
  const wanted = query.trim().toLowerCase();
  if (title.startsWith(wanted)) return 0;
  return words(wanted).every((word) => title.includes(word)) ? 1 : 2;
}

/**
 * With a query the first 40 matches, those whose title answers it first (so that Enter opens
 * the page named, not one that merely mentions the word); without, everything but the model
 * files and all but 6 projects.
 */
export function filterPaletteEntries<T extends PaletteEntry>(entries: readonly T[], query: string): T[] {
  if (query.trim() === '') {
    let projects = 0;
    return entries.filter((e) => e.group !== FILES_GROUP && (e.group !== PROJECTS_GROUP || ++projects <= IDLE_PROJECT_LIMIT));
  }
  const matches = entries.filter((e) => matchesQuery(e, query));
  const rank = new Map(matches.map((e) => [e, titleRank(e, query)] as const));
  return matches.sort((a, b) => rank.get(a)! - rank.get(b)!).slice(0, QUERY_LIMIT);
}

export interface PageEntry extends PaletteEntry {
  /** The page's path below /project/{id}. */
  path: string;
}

/** The palette's entries of a project's pages: every page, and each results view by its card. */
export function projectPageEntries(): PageEntry[] {
  const pages = PROJECT_PAGES.map((page) => ({
    id: `page-${page.id}`,
    group: PROJECT_GROUP,
    title: page.label,
    subtitle: page.description,
    keywords: [...(page.keywords ?? [])],
    path: page.path,
  }));
  const views = RESULT_VIEWS.map((view) => ({
    id: `results-${view.id}`,
    group: PROJECT_GROUP,
    title: view.title,
    subtitle: view.card,
    keywords: ['results', ...view.keywords],
    path: view.path,
  }));
  return [...pages, ...views];
}

/** The palette's entries of the project's model files, found by name; each opens the file in the editor. */
export function modelFileEntries(names: readonly string[]): PageEntry[] {
  return names.map((name) => ({ id: `file-${name}`, group: FILES_GROUP, title: name, keywords: ['file', 'edit'], path: `/file/${encodeURIComponent(name)}` }));
}

/** Newest first by the last visit, else by the last change; the two texts compared as written. */
export function projectsByRecency<T extends { id: string; updated_at?: string | undefined }>(
  projects: readonly T[],
  lastOpened: Record<string, string>,
): T[] {
  const key = (p: T) => lastOpened[p.id] ?? p.updated_at ?? '';
  return [...projects].sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
}
