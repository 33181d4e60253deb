// The project's model files and their unsaved edits, shared by the file panel, the editors
// and the run logic. Drafts survive a reload in local storage.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, useCallback, useContext, useMemo, useState } from 'react';

import { modelsApi } from '../../api/models';
import type { ModelFileEntry } from '../../api/types';
import { acceptTextMap, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';

interface ModelFilesWorkspaceValue {
  projectId: string;
  files: ModelFileEntry[];
  loading: boolean;
  drafts: Record<string, string>;
  hasUnsavedEdits: boolean;
  setDraft(name: string, text: string | null): void;
  /** Saves every file with unsaved edits; throws on the first failure. */
  saveAllDrafts(): Promise<void>;
  reload(): void;
}

const ModelFilesWorkspaceContext = createContext<ModelFilesWorkspaceValue | null>(null);

export const modelFilesKey = (projectId: string) => ['model-files', projectId] as const;

export function fileNameOf(entry: ModelFileEntry): string {
  return entry.name ?? entry.filename ?? '';
}

export function ModelFilesWorkspaceProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const client = useQueryClient();
  const files = useQuery({ queryKey: modelFilesKey(projectId), queryFn: () => modelsApi.listFilesWithContent(projectId), retry: false });
  const [drafts, setDrafts] = useState(() => readJson(STORAGE_KEYS.modelDrafts(projectId), acceptTextMap, {}));

  const setDraft = useCallback(
    (name: string, text: string | null) =>
      setDrafts((old) => {
        const next = { ...old };
        if (text === null) delete next[name];
        else next[name] = text;
        writeJson(STORAGE_KEYS.modelDrafts(projectId), next);
        return next;
      }),
    [projectId],
  );

  const saveAllDrafts = useCallback(async () => {
    for (const [name, text] of Object.entries(drafts)) {
      await modelsApi.saveFile(projectId, name, text);
      setDraft(name, null);
    }
    await client.invalidateQueries({ queryKey: modelFilesKey(projectId) });
  }, [client, drafts, projectId, setDraft]);

  const value = useMemo<ModelFilesWorkspaceValue>(
    () => ({
      projectId,
      files: files.data ?? [],
      loading: files.isPending,
      drafts,
      hasUnsavedEdits: Object.keys(drafts).length > 0,
      setDraft,
      saveAllDrafts,
      reload: () => void files.refetch(),
    }),
    [projectId, files, drafts, setDraft, saveAllDrafts],
  );

  return <ModelFilesWorkspaceContext.Provider value={value}>{children}</ModelFilesWorkspaceContext.Provider>;
}

export function useModelFilesWorkspace(): ModelFilesWorkspaceValue {
  const value = useContext(ModelFilesWorkspaceContext);
  if (!value) throw new Error('useModelFilesWorkspace must be used within ModelFilesWorkspaceProvider');
  return value;
}
