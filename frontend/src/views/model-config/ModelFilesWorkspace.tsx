// The project's model files and their unsaved edits, shared by the file panel, the editors
// and the run logic. Drafts survive a reload in local storage.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';

import { modelsApi, versionConflict } from '../../api/models';
import { refreshAfterModelWrite } from '../../api/modelWrites';
import { queryKeys, useModelReads } from '../../api/queries';
import type { ModelFileEncoding, ModelFileEntry } from '../../api/types';
import { acceptTextMap, readJson, removeKey, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { isLegacyRvp } from './visual/rvpModel';
import { slotFile } from './workflow/slots';

export const LOAD_ERROR_SAVE = 'Cannot save: file content failed to load. Reload the file first.';

interface ModelFilesWorkspaceValue {
  projectId: string;
  /** The files as saved. */
  files: ModelFileEntry[];
  /** The files with each draft in place of the saved content. */
  effectiveFiles: ModelFileEntry[];
  loading: boolean;
  error: unknown;
  drafts: Record<string, string>;
  hasUnsavedEdits: boolean;
  hasAnyUnsavedChanges: boolean;
  unsavedDraftFilenames: string[];
  getEffectiveContent(name: string): string;
  getSavedContent(name: string): string;
  getLoadError(name: string): string | undefined;
  /** The encoding the file was read in, which a save keeps unless told otherwise. */
  getEncoding(name: string): ModelFileEncoding | undefined;
  /** The version the saved content was read at, which a save sends back. */
  getVersion(name: string): string | undefined;
  hasUnsavedChanges(name: string): boolean;
  updateDraft(name: string, text: string): void;
  revertDraft(name: string): void;
  clearDraft(name: string): void;
  setDraft(name: string, text: string | null): void;
  /**
   * Saves the text (in `encoding` when given) over the version it was read at, or over
   * `overVersion` when given (an overwrite of a file changed elsewhere; null: whatever the
   * file holds, for one removed elsewhere); drops the draft and
   * reloads the list. A file changed elsewhere is refused with a version conflict, and the
   * text is kept as the draft.
   */
  /** `copyIntoFolder`: the user confirmed that a link out of the model folder becomes a copy in it. */
  commitFile(name: string, text: string, encoding?: ModelFileEncoding, overVersion?: string | null, copyIntoFolder?: boolean): Promise<void>;
  /** Saves every file with unsaved edits; throws on the first failure. */
  saveAllDrafts(): Promise<void>;
  refreshFiles(): Promise<void>;
  /** Reads a file that links out of the model folder, which the list leaves unread until the user opens it. */
  openOutside(name: string): Promise<void>;
  reload(): void;
}

const ModelFilesWorkspaceContext = createContext<ModelFilesWorkspaceValue | null>(null);

export const modelFilesKey = queryKeys.modelFiles;

export function fileNameOf(entry: ModelFileEntry): string {
  return entry.filename ?? entry.name ?? '';
}

/** Projects whose old-layout .rvp was sent for repair since the interface loaded. */
const repairedProjects = new Set<string>();

function useRvpAutoRepair(projectId: string, files: ModelFileEntry[] | undefined, onRepaired: (rvp: string) => void): void {
  const reads = useModelReads(projectId).data;
  useEffect(() => {
    if (!files || !reads || repairedProjects.has(projectId)) return;
    const rvp = slotFile(files.map((f) => ({ filename: fileNameOf(f), content: typeof f.content === 'string' ? f.content : '' })), '.rvp', reads);
    if (!rvp || !isLegacyRvp(rvp.content ?? '')) return;
    repairedProjects.add(projectId);
    modelsApi
      .repairRvpVisualFormat(projectId)
      .then((answer) => {
        if (answer.repaired) onRepaired(rvp.filename);
      })
      .catch(() => repairedProjects.delete(projectId));
  }, [projectId, files, reads, onRepaired]);
}

export function ModelFilesWorkspaceProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const client = useQueryClient();
  const files = useQuery({ queryKey: modelFilesKey(projectId), queryFn: () => modelsApi.listFilesWithContent(projectId), retry: false, enabled: Boolean(projectId) });
  const [drafts, setDrafts] = useState(() => readJson(STORAGE_KEYS.modelDrafts(projectId), acceptTextMap, {}));

  const setDraft = useCallback(
    (name: string, text: string | null) =>
      setDrafts((old) => {
        if (text === null ? !(name in old) : old[name] === text) return old;
        const next = { ...old };
        if (text === null) delete next[name];
        else next[name] = text;
        if (Object.keys(next).length === 0) removeKey(STORAGE_KEYS.modelDrafts(projectId));
        else writeJson(STORAGE_KEYS.modelDrafts(projectId), next);
        return next;
      }),
    [projectId],
  );

  const byName = useMemo(() => new Map((files.data ?? []).map((f) => [fileNameOf(f), f])), [files.data]);
  const getSavedContent = useCallback((name: string) => {
    const entry = byName.get(name);
    return entry && !entry.loadError && typeof entry.content === 'string' ? entry.content : '';
  }, [byName]);
  const getLoadError = useCallback((name: string) => byName.get(name)?.loadError, [byName]);
  const getEncoding = useCallback((name: string) => byName.get(name)?.encoding, [byName]);
  const getVersion = useCallback((name: string) => {
    const entry = byName.get(name);
    return entry && !entry.loadError ? entry.version : undefined;
  }, [byName]);
  const getEffectiveContent = useCallback((name: string) => drafts[name] ?? getSavedContent(name), [drafts, getSavedContent]);
  const hasUnsavedChanges = useCallback(
    (name: string) => !getLoadError(name) && name in drafts && drafts[name] !== getSavedContent(name),
    [drafts, getLoadError, getSavedContent],
  );

  const updateDraft = useCallback((name: string, text: string) => setDraft(name, text === getSavedContent(name) && byName.has(name) ? null : text), [byName, getSavedContent, setDraft]);
  const clearDraft = useCallback((name: string) => setDraft(name, null), [setDraft]);

  const refreshFiles = useCallback(async () => {
    await refreshAfterModelWrite(client, projectId);
  }, [client, projectId]);

  const openOutside = useCallback(
    async (name: string) => {
      const file = await modelsApi.getFile(projectId, name, true);
      client.setQueryData<ModelFileEntry[]>(modelFilesKey(projectId), (old) =>
        old?.map((f) => (fileNameOf(f) === name ? { ...f, ...file, name, loadError: undefined } : f)),
      );
    },
    [client, projectId],
  );

  // A save refused because the file changed elsewhere keeps the text as the draft: a visual
  // editor's save is not lost with the refusal.
  const save = useCallback(
    async (name: string, text: string, encoding: ModelFileEncoding | undefined, version: string | undefined, copyIntoFolder = false) => {
      let saved: Awaited<ReturnType<typeof modelsApi.saveFile>>;
      try {
        saved = await modelsApi.saveFile(projectId, name, text, encoding, version, copyIntoFolder);
      } catch (error) {
        if (versionConflict(error)) setDraft(name, text);
        throw error;
      }
      // The saved text becomes the file's before the draft goes: the editor never shows the
      // old text in between, which would move its caret and view.
      client.setQueryData<ModelFileEntry[]>(modelFilesKey(projectId), (old) =>
        old?.map((f) => (fileNameOf(f) === name ? { ...f, ...saved, content: text, name, loadError: undefined } : f)),
      );
      setDraft(name, null);
    },
    [client, projectId, setDraft],
  );

  const commitFile = useCallback(
    async (name: string, text: string, encoding?: ModelFileEncoding, overVersion?: string | null, copyIntoFolder = false) => {
      if (getLoadError(name)) throw new Error(LOAD_ERROR_SAVE);
      await save(name, text, encoding, overVersion === undefined ? getVersion(name) : (overVersion ?? undefined), copyIntoFolder);
      await refreshFiles();
    },
    [getLoadError, getVersion, refreshFiles, save],
  );

  const saveAllDrafts = useCallback(async () => {
    try {
      for (const [name, text] of Object.entries(drafts)) {
        if (getLoadError(name)) continue;
        await save(name, text, undefined, getVersion(name));
      }
    } finally {
      await refreshFiles();
    }
  }, [drafts, getLoadError, getVersion, refreshFiles, save]);

  const onRepaired = useCallback((rvp: string) => {
    setDraft(rvp, null);
    void refreshFiles();
  }, [refreshFiles, setDraft]);
  useRvpAutoRepair(projectId, files.data, onRepaired);

  const value = useMemo<ModelFilesWorkspaceValue>(() => {
    const unsaved = Object.keys(drafts).filter(hasUnsavedChanges);
    const effectiveFiles = (files.data ?? []).map((f) => {
      const name = fileNameOf(f);
      return name in drafts && !f.loadError ? { ...f, content: drafts[name] } : f;
    });
    return {
      projectId,
      files: files.data ?? [],
      effectiveFiles,
      loading: files.isPending && Boolean(projectId),
      error: files.error,
      drafts,
      hasUnsavedEdits: unsaved.length > 0,
      hasAnyUnsavedChanges: unsaved.length > 0,
      unsavedDraftFilenames: unsaved,
      getEffectiveContent,
      getSavedContent,
      getLoadError,
      hasUnsavedChanges,
      updateDraft,
      revertDraft: clearDraft,
      clearDraft,
      setDraft,
      getEncoding,
      getVersion,
      commitFile,
      saveAllDrafts,
      refreshFiles,
      openOutside,
      reload: () => void files.refetch(),
    };
  }, [projectId, files, drafts, hasUnsavedChanges, getEffectiveContent, getSavedContent, getLoadError, getEncoding, getVersion, updateDraft, clearDraft, setDraft, commitFile, saveAllDrafts, refreshFiles, openOutside]);

  return <ModelFilesWorkspaceContext.Provider value={value}>{children}</ModelFilesWorkspaceContext.Provider>;
}

export function useModelFilesWorkspace(): ModelFilesWorkspaceValue {
  const value = useContext(ModelFilesWorkspaceContext);
  if (!value) throw new Error('useModelFilesWorkspace must be used within ModelFilesWorkspaceProvider');
  return value;
}
