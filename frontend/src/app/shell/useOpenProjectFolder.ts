// "Open project…": the native folder picker where there is one, else the dashboard's path dialog.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';

import { errorMessage } from '../../api/client';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import { useNotify } from '../contexts/notify';
import { focusViewHeading } from '../focusReturn';

export function useOpenProjectFolder() {
  const navigate = useNavigate();
  const client = useQueryClient();
  const notify = useNotify();
  const [opening, setOpening] = useState(false);

  const open = useCallback(async () => {
    const pick = window.desktopAPI?.selectProjectFolder;
    if (!pick) {
      navigate('/', { state: { openExistingProject: true } });
      return;
    }
    let folder: string | null;
    try {
      folder = await pick();
    } catch (error) {
      notify.error('Folder picker failed', errorMessage(error, 'Unknown error'));
      return;
    }
    if (!folder) return;
    setOpening(true);
    try {
      const project = await projectsApi.openFolder(folder);
      await client.invalidateQueries({ queryKey: queryKeys.projects });
      notify.success('Project opened', `"${project.name}" is ready`);
      void navigate(`/project/${project.id}/config`);
      focusViewHeading();
    } catch (error) {
      notify.error('Failed to open project', errorMessage(error));
    } finally {
      setOpening(false);
    }
  }, [client, navigate, notify]);

  return { open, opening };
}
