// Which saved projects the dashboard lists, and in which order.
import type { Project } from '../../api/types';

export type SortMode = 'last_opened' | 'updated' | 'name';

export const PAGE_SIZE = 12;

export interface ListOptions {
  archived: ReadonlySet<string>;
  showArchived: boolean;
  search: string;
  sort: SortMode;
  lastOpened: Readonly<Record<string, string>>;
}

const time = (text: string | undefined) => {
  const value = text ? Date.parse(text) : NaN;
  return Number.isNaN(value) ? 0 : value;
};

function timeKey(project: Project, sort: SortMode, lastOpened: Readonly<Record<string, string>>): number {
  const opened = sort === 'last_opened' ? lastOpened[project.id] : undefined;
  if (opened) return time(opened);
  return time(project.updated_at) || time(project.created_at);
}

export function listedProjects(answer: unknown, o: ListOptions): Project[] {
  const all = Array.isArray(answer) ? (answer as Project[]) : [];
  const needle = o.search.trim().toLowerCase();
  const kept = all.filter((p) => {
    if (o.archived.has(p.id) !== o.showArchived) return false;
    if (!needle) return true;
    return [p.name ?? '', p.workspace_path ?? '', p.model_type ?? ''].join(' ').toLowerCase().includes(needle);
  });
  if (o.sort === 'name') return kept.sort((a, b) => (a.name ?? '').localeCompare(b.name ?? ''));
  return kept.sort((a, b) => timeKey(b, o.sort, o.lastOpened) - timeKey(a, o.sort, o.lastOpened));
}

export interface StatusLook {
  label: string;
  colour: string;
  pulse: boolean;
}

const muted = (percent: number) => `color-mix(in oklab, var(--muted-foreground) ${percent}%, transparent)`;

const STATUS_LOOKS: Record<string, Omit<StatusLook, 'label'>> = {
  idle: { colour: muted(40), pulse: false },
  running: { colour: 'var(--info)', pulse: true },
  queued: { colour: 'var(--warning)', pulse: false },
  pending: { colour: 'var(--warning)', pulse: false },
  completed: { colour: 'var(--success)', pulse: false },
  failed: { colour: 'var(--destructive)', pulse: false },
  cancelled: { colour: muted(60), pulse: false },
  paused: { colour: muted(60), pulse: false },
};

const capitalised = (text: string) => text.replace(/\b\p{L}/gu, (c) => c.toUpperCase());

export function statusLook(status: string | null | undefined): StatusLook {
  const value = status || 'idle';
  const look = STATUS_LOOKS[value];
  return look ? { label: capitalised(value), ...look } : { label: value, colour: muted(40), pulse: false };
}

export function rowAction(project: Project): { label: string; path: string } {
  const status = project.status || 'idle';
  if (['running', 'queued', 'pending', 'paused', 'failed'].includes(status)) return { label: 'View run', path: `/project/${project.id}/run` };
  if (status === 'completed') return { label: 'Review', path: `/project/${project.id}/results` };
  return { label: 'Continue', path: `/project/${project.id}/config` };
}
