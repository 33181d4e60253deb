// The command palette: pages of the open project, projects and actions, by keyboard.
import { Spotlight, spotlight } from '@mantine/spotlight';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { IconSearch } from '@tabler/icons-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';

import { executionApi } from '../../api/execution';
import { openableProjects } from '../../api/projects';
import { queryKeys, useProjects } from '../../api/queries';
import { filterPaletteEntries, modelFileEntries, type PaletteEntry, projectPageEntries, PROJECTS_GROUP, projectsByRecency } from '../../lib/commandPalette';
import { ANALYSIS_LAUNCHERS, isActiveRun, projectPath } from '../../lib/projectPages';
import { acceptTextMap, readJson, STORAGE_KEYS } from '../../lib/storage';
import { useTheme } from '../../theme/ThemeProvider';
import { useSettingsDialog, projectOfPath } from '../contexts/SettingsDialogProvider';
import { focusViewHeading } from '../focusReturn';
import { PAGE_EVENTS, sendPageEvent } from './commandPaletteEvents';
import { useOpenProjectFolder } from './useOpenProjectFolder';

interface Entry extends PaletteEntry {
  run(): void;
}

const CYCLE = { system: 'light', light: 'dark', dark: 'system' } as const;

export function CommandPalette() {
  const [opened, setOpened] = useState(false);
  const [query, setQuery] = useState('');
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const projectId = projectOfPath(pathname);
  const { openSettings } = useSettingsDialog();
  const { theme, preference, setTheme, setThemePreference } = useTheme();
  const { open: openFolder } = useOpenProjectFolder();
  const projects = useProjects({ enabled: opened });
  const runs = useQuery({
    queryKey: queryKeys.executions(projectId ?? ''),
    queryFn: () => executionApi.getProjectExecutions(projectId!),
    enabled: opened && projectId !== null,
    staleTime: 2000,
    retry: false,
  });
  const runActive = (runs.data ?? []).some((r) => isActiveRun(r.status));
  // The project's model files as its workspace last read them.
  const client = useQueryClient();
  const fileNames = useMemo(() => {
    if (!opened || !projectId) return [];
    const files = client.getQueryData<{ name?: string; filename?: string }[]>(queryKeys.modelFiles(projectId)) ?? [];
    return files.map((f) => f.filename ?? f.name ?? '').filter((name) => name !== '');
  }, [client, opened, projectId]);
  // What held the focus before the palette opened: the palette hands the focus back to it.
  const opener = useRef<Element | null>(null);

  useEffect(() => {
    const open = () => spotlight.open();
    window.addEventListener(PAGE_EVENTS.commandPalette, open);
    return () => window.removeEventListener(PAGE_EVENTS.commandPalette, open);
  }, []);

  const entries = useMemo<Entry[]>(() => {
    // A page opened from the palette takes the focus on its heading.
    const go = (to: string) => {
      void navigate(to);
      focusViewHeading(opener.current);
    };
    const list: Entry[] = [];
    if (projectId) {
      list.push({ id: 'run-model', group: 'Run', title: 'Run model', subtitle: 'Simulate with the current files', run: () => sendPageEvent(PAGE_EVENTS.runModel) });
      if (runActive) {
        list.push({ id: 'stop-run', group: 'Run', title: 'Stop run', subtitle: 'Stop the model run in progress', run: () => sendPageEvent(PAGE_EVENTS.stopRun) });
      }
      for (const launcher of ANALYSIS_LAUNCHERS) {
        list.push({
          id: `launch-${launcher.id}`,
          group: 'Run',
          title: launcher.menuLabel,
          subtitle: launcher.description,
          run: () => sendPageEvent(PAGE_EVENTS.runLauncher, launcher.id),
        });
      }
      for (const page of projectPageEntries()) list.push({ ...page, run: () => go(projectPath(projectId, page.path)) });
      for (const file of modelFileEntries(fileNames)) list.push({ ...file, run: () => go(projectPath(projectId, file.path)) });
    }
    const lastOpened = readJson(STORAGE_KEYS.lastOpened, acceptTextMap, {});
    const others = projectsByRecency(openableProjects(projects.data).filter((p) => p.id !== projectId), lastOpened);
    for (const project of others) {
      list.push({
        id: `project-${project.id}`,
        group: PROJECTS_GROUP,
        title: project.name,
        subtitle: project.workspace_path || project.model_type || undefined,
        run: () => go(projectPath(project.id, '/config')),
      });
    }
    const actions: [string, string, string | undefined, () => void][] = [
      ['new-project', 'New project', 'Create a managed Raven workspace', () => navigate('/', { state: { openCreateProject: true } })],
      ['open-folder', 'Open project folder', 'Use an existing folder on disk', () => void openFolder()],
      ['all-projects', 'All projects', undefined, () => go('/')],
      ['settings', 'Settings', undefined, () => openSettings()],
      [
        'toggle-mode',
        theme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode',
        undefined,
        () => setTheme(theme === 'dark' ? 'light' : 'dark'),
      ],
      ['change-theme', 'Change theme', undefined, () => openSettings({ tab: 'appearance' })],
      ['cycle-appearance', `Change appearance (now ${preference})`, undefined, () => setThemePreference(CYCLE[preference])],
    ];
    for (const [id, title, subtitle, run] of actions) list.push({ id, group: 'Actions', title, subtitle, run });
    return list;
  }, [projectId, runActive, fileNames, projects.data, navigate, openFolder, openSettings, theme, preference, setTheme, setThemePreference]);

  const shown = filterPaletteEntries(entries, query);
  const groups = [...new Set(shown.map((e) => e.group))];

  return (
    <Spotlight.Root
      query={query}
      onQueryChange={setQuery}
      shortcut="mod + K"
      tagsToIgnore={[]}
      triggerOnContentEditable
      onSpotlightOpen={() => {
        opener.current = document.activeElement;
        setOpened(true);
      }}
      onSpotlightClose={() => setOpened(false)}
      scrollable
      maxHeight={420}
    >
      <Spotlight.Search placeholder="Search projects, pages, and actions…" leftSection={<IconSearch size={16} />} aria-label="Command palette" />
      <Spotlight.ActionsList>
        {shown.length === 0 ? (
          <Spotlight.Empty>No results for “{query}”</Spotlight.Empty>
        ) : (
          groups.map((group) => (
            <Spotlight.ActionsGroup key={group} label={group}>
              {shown
                .filter((e) => e.group === group)
                .map((entry) => (
                  <Spotlight.Action key={entry.id} label={entry.title} description={entry.subtitle} onClick={entry.run} />
                ))}
            </Spotlight.ActionsGroup>
          ))
        )}
      </Spotlight.ActionsList>
    </Spotlight.Root>
  );
}
