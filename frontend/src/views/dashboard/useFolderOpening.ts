// Opening a model folder or the built-in example from the dashboard.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router';

import { errorMessage } from '../../api/client';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import type { Project } from '../../api/types';
import { useNotify } from '../../app/contexts/notify';
import { focusViewHeading } from '../../app/focusReturn';

export function useFolderOpening(onOpened: () => void) {
  const navigate = useNavigate();
  const client = useQueryClient();
  const notify = useNotify();

  const arrive = async (project: Project) => {
    await client.invalidateQueries({ queryKey: queryKeys.projects });
    void navigate(`/project/${project.id}/config?imported=1`);
    focusViewHeading();
  };

  const openFolder = useMutation({
    mutationFn: (path: string) => projectsApi.openFolder(path),
    onSuccess: async (project) => {
      onOpened();
      const warnings = Array.isArray(project.open_warnings) ? project.open_warnings : [];
      if (warnings.length > 0) notify.warning('Folder linked, but no Raven model files found', warnings.join(' '));
      else if (project.main_rvi_note) notify.warning('Project opened', project.main_rvi_note);
      else notify.success('Project opened', project.name);
      await arrive(project);
    },
    onError: (error) => notify.error('Failed to open folder', errorMessage(error)),
  });

  const openExample = useMutation({
    mutationFn: () => projectsApi.openSimpleHbvExample(),
    onSuccess: async (project) => {
      notify.success('Example opened', 'The bundled simple lumped HBV example is ready to explore.');
      await arrive(project);
    },
    onError: (error) => notify.error('Failed to open example', errorMessage(error)),
  });

  const pickFolder = async (fallback: () => void) => {
    const picker = window.desktopAPI?.selectProjectFolder;
    if (!picker) {
      fallback();
      return;
    }
    try {
      const path = await picker();
      if (path) openFolder.mutate(path);
    } catch (error) {
      notify.error('Folder picker failed', errorMessage(error, 'Unknown error'));
    }
  };

  return { openFolder, openExample, pickFolder };
}
