import { describe, expect, it } from 'vitest';

import type { Project } from '../../api/types';
import { listedProjects, rowAction, statusLook } from './projectList';

const hourAgo = new Date(Date.now() - 3600_000).toISOString();
const yesterday = new Date(Date.now() - 86_400_000).toISOString();
const lastWeek = new Date(Date.now() - 7 * 86_400_000).toISOString();

const projects: Project[] = [
  { id: 'a', name: 'Bow River', workspace_path: '/models/bow', model_type: 'HBV', updated_at: hourAgo },
  { id: 'b', name: 'Athabasca', workspace_path: '/data/Moose Creek', model_type: 'custom', updated_at: lastWeek },
  { id: 'c', name: 'Carrot', workspace_path: null, model_type: 'GR4J', updated_at: yesterday },
];
const options = { archived: new Set<string>(), showArchived: false, search: '', sort: 'updated' as const, lastOpened: {} };
const ids = (list: Project[]) => list.map((p) => p.id);

describe('listedProjects', () => {
  it('orders by last opened, by last updated and by name', () => {
    const opened = { ...options, sort: 'last_opened' as const, lastOpened: { b: yesterday, c: lastWeek } };
    expect(ids(listedProjects(projects, opened))).toEqual(['a', 'b', 'c']);
    expect(ids(listedProjects(projects, { ...opened, lastOpened: { b: new Date().toISOString() } }))).toEqual(['b', 'a', 'c']);
    expect(ids(listedProjects(projects, options))).toEqual(['a', 'c', 'b']);
    expect(ids(listedProjects(projects, { ...options, sort: 'name' }))).toEqual(['b', 'a', 'c']);
  });

  it('searches name, path and model type, ignoring case and surrounding blanks', () => {
    expect(ids(listedProjects(projects, { ...options, search: '  moose ' }))).toEqual(['b']);
    expect(ids(listedProjects(projects, { ...options, search: 'gr4j' }))).toEqual(['c']);
  });

  it('shows archived projects only in archived mode', () => {
    const archived = { ...options, archived: new Set(['a']) };
    expect(ids(listedProjects(projects, archived))).toEqual(['c', 'b']);
    expect(ids(listedProjects(projects, { ...archived, showArchived: true }))).toEqual(['a']);
  });

  it('treats an answer that is not a list as empty', () => {
    expect(listedProjects({ detail: 'x' }, options)).toEqual([]);
  });
});

describe('rows', () => {
  it.each([
    ['completed', 'Review', '/results'],
    ['cancelled', 'Continue', '/config'],
    ['failed', 'View run', '/run'],
    ['queued', 'View run', '/run'],
    [undefined, 'Continue', '/config'],
  ])('status %s leads with %s to %s', (status, label, page) => {
    expect(rowAction({ id: 'p', name: 'P', status })).toEqual({ label, path: `/project/p${page}` });
  });

  it('labels known statuses and shows others as they are', () => {
    expect(statusLook('running')).toMatchObject({ label: 'Running', pulse: true });
    expect(statusLook(null).label).toBe('Idle');
    expect(statusLook('half_done').label).toBe('half_done');
  });
});
