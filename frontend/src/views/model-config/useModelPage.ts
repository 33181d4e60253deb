// What every model page needs: the project, its files with drafts, the file list in the
// form the model rules read, and which of them Raven reads.
import { useMemo } from 'react';

import { useEffectivePreferences, useModelReads, useProject } from '../../api/queries';
import { section } from '../../lib/preferences';
import { fileNameOf, useModelFilesWorkspace } from './ModelFilesWorkspace';
import type { ModelFile } from './workflow/slots';

export function useModelPage(projectId: string) {
  const workspace = useModelFilesWorkspace();
  const project = useProject(projectId);
  const { preferences } = useEffectivePreferences(projectId);
  const reads = useModelReads(projectId);
  const modelFiles = useMemo<ModelFile[]>(
    () =>
      workspace.effectiveFiles.map((f) => ({
        filename: fileNameOf(f),
        content: typeof f.content === 'string' ? f.content : undefined,
        size: typeof f.size === 'number' ? f.size : undefined,
        loadError: f.loadError,
      })),
    [workspace.effectiveFiles],
  );
  return {
    workspace,
    project,
    modelFiles,
    /** Which files Raven reads, by the server; undefined while it is asked. */
    reads: reads.data,
    readsLoading: reads.isPending,
    projectName: project.data?.name ?? null,
    primaryRvi: (project.data?.primary_rvi as string | null | undefined) ?? null,
    editorPrefs: section(preferences, 'editor'),
    calendar: section(preferences, 'simulation').calendar,
  };
}
