// The start view: the saved projects, and creating, opening, archiving and removing them.
import './dashboard.css';

import { Button, Group, Loader, Select, Stack, Text, TextInput, ThemeIcon } from '@mantine/core';
import { IconArchive, IconFolderPlus, IconSearch } from '@tabler/icons-react';
import { useEffect, useMemo, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';

import { useGlobalPreferences, useProjects } from '../../api/queries';
import type { Project } from '../../api/types';
import { acceptTextList, acceptTextMap, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { CreateProjectDialog } from './CreateProjectDialog';
import { DashboardHead } from './DashboardHead';
import { OpenPathDialog } from './OpenPathDialog';
import { listedProjects, PAGE_SIZE, type SortMode } from './projectList';
import { ProjectRow } from './ProjectRow';
import { RemoveProjectDialog } from './RemoveProjectDialog';
import { useFolderOpening } from './useFolderOpening';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';
import { UnreadableEntry } from '../../components/UnreadableEntry';

function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <Stack align="center" gap={6} py={48} className="dashboard-empty">
      <ThemeIcon size={44} radius="xl" variant="light">
        <IconFolderPlus size={22} />
      </ThemeIcon>
      <Text fw={600}>{title}</Text>
      <Text size="sm" c="dimmed">
        {text}
      </Text>
    </Stack>
  );
}

export function Dashboard() {
  const location = useLocation();
  const navigate = useNavigate();
  const projects = useProjects({ refetchOnWindowFocus: true, refetchInterval: 30_000 });
  const { preferences } = useGlobalPreferences();
  const defaultModelType = typeof preferences.default_model_type === 'string' ? preferences.default_model_type : 'custom';

  const [archived, setArchived] = useState(() => new Set(readJson(STORAGE_KEYS.archivedProjects, acceptTextList, [])));
  const [lastOpened] = useState(() => readJson(STORAGE_KEYS.lastOpened, acceptTextMap, {}));
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortMode>('last_opened');
  const [showArchived, setShowArchived] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [createOpen, setCreateOpen] = useState(false);
  const [pathOpen, setPathOpen] = useState(false);
  const [path, setPath] = useState('');
  const [removing, setRemoving] = useState<Project | null>(null);
  const hasPicker = Boolean(window.desktopAPI?.selectProjectFolder);

  const { openFolder, openExample, pickFolder } = useFolderOpening(() => {
    setPathOpen(false);
    setPath('');
  });
  const startOpening = () => void pickFolder(() => setPathOpen(true));

  // Other views send the user here to create or open a project; act once, then forget it.
  useEffect(() => {
    const state = location.state as { openCreateProject?: boolean; openExistingProject?: boolean } | null;
    if (!state?.openCreateProject && !state?.openExistingProject) return;
    if (state.openCreateProject) setCreateOpen(true);
    if (state.openExistingProject) startOpening();
    navigate(location.pathname + location.search, { replace: true, state: {} });
  }, [location.state]);

  const all = Array.isArray(projects.data) ? projects.data : [];
  const listed = useMemo(
    () => listedProjects(projects.data, { archived, showArchived, search, sort, lastOpened }),
    [projects.data, archived, showArchived, search, sort, lastOpened],
  );
  const shown = showAll ? listed : listed.slice(0, PAGE_SIZE);

  const toggleArchive = (id: string) => {
    const next = new Set(archived);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setArchived(next);
    writeJson(STORAGE_KEYS.archivedProjects, [...next]);
  };

  let body;
  if (projects.isPending) {
    body = (
      <Group justify="center" py={48} gap="sm">
        <Loader size="sm" />
        <Text c="dimmed">Loading saved projects…</Text>
      </Group>
    );
  } else if (projects.isError) {
    body = (
      <LoadErrorAlert title="Could not load projects" error={projects.error} onRetry={() => void projects.refetch()} />
    );
  } else if (all.length === 0) {
    body = <EmptyState title="No saved projects yet" text="Create one to generate a persistent workspace folder." />;
  } else if (listed.length === 0) {
    body = showArchived ? (
      <EmptyState title="No archived projects match" text="Try a different search, or hide archived to see active projects." />
    ) : (
      <EmptyState title="No projects match" text="Try a different search, or show archived projects." />
    );
  } else {
    body = (
      <div className="project-list" role="list">
        {shown.map((project) =>
          project.error !== undefined ? (
            <UnreadableEntry key={project.id} name={project.name} error={project.error} what="project" className="project-row-unreadable" />
          ) : (
          <ProjectRow
            key={project.id}
            project={project}
            archived={archived.has(project.id)}
            onToggleArchive={() => toggleArchive(project.id)}
            onRemove={() => setRemoving(project)}
          />
          ),
        )}
      </div>
    );
  }

  return (
    <div className="dashboard">
      <DashboardHead
        count={all.length}
        hasPicker={hasPicker}
        exampleLoading={openExample.isPending}
        openLoading={openFolder.isPending}
        onExample={() => openExample.mutate()}
        onEnterPath={() => setPathOpen(true)}
        onOpenFolder={startOpening}
        onNewProject={() => setCreateOpen(true)}
      />
      {all.length > 0 && (
        <Group gap="sm" className="dashboard-tools" wrap="nowrap">
          <TextInput
            className="dashboard-search"
            placeholder="Search projects by name or path…"
            aria-label="Search saved projects"
            leftSection={<IconSearch size={15} />}
            value={search}
            onChange={(event) => {
              setSearch(event.currentTarget.value);
              setShowAll(false);
            }}
          />
          <Select
            aria-label="Sort projects"
            w={170}
            allowDeselect={false}
            value={sort}
            onChange={(value) => value && setSort(value as SortMode)}
            data={[
              { value: 'last_opened', label: 'Last opened' },
              { value: 'updated', label: 'Last updated' },
              { value: 'name', label: 'Name' },
            ]}
          />
          {archived.size > 0 && (
            <Button variant={showArchived ? 'light' : 'default'} leftSection={<IconArchive size={15} />} onClick={() => setShowArchived((v) => !v)}>
              {showArchived ? 'Hide archived' : `Archived (${archived.size})`}
            </Button>
          )}
        </Group>
      )}
      {body}
      {listed.length > PAGE_SIZE && (
        <Group justify="center" mt="sm">
          <Button variant="subtle" onClick={() => setShowAll((v) => !v)}>
            {showAll ? 'Show fewer' : `Show all ${listed.length} projects`}
          </Button>
        </Group>
      )}
      <CreateProjectDialog opened={createOpen} onClose={() => setCreateOpen(false)} defaultModelType={defaultModelType} />
      <OpenPathDialog
        opened={pathOpen}
        path={path}
        onPathChange={setPath}
        onClose={() => setPathOpen(false)}
        onOpen={(p) => openFolder.mutate(p)}
        opening={openFolder.isPending}
      />
      <RemoveProjectDialog project={removing} onClose={() => setRemoving(null)} />
    </div>
  );
}
