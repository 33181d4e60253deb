// Query hooks over the data routes, and what a write into a project makes stale.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';

import { type DataCatalogAnswer, dataApi, type ImportOptions, type ReadOptions } from './data';
import { refreshAfterModelWrite } from './modelWrites';
import { queryKeys } from './queries';
import type { DataCatalogEntry } from './types';

export const catalogEntries = (answer: DataCatalogAnswer): DataCatalogEntry[] => answer.files;

export function useDataCatalog(projectId: string) {
  return useQuery({
    queryKey: queryKeys.dataCatalog(projectId),
    queryFn: () => dataApi.listCatalog(projectId),
    staleTime: 30_000,
    select: catalogEntries,
    retry: false,
  });
}

/** The first rows of one stored file. */
export function useDataPreview(projectId: string, fileName: string, rows: number) {
  return useQuery({
    queryKey: queryKeys.dataPreview(projectId, fileName, rows),
    queryFn: () => dataApi.getPreview(projectId, fileName, rows),
    enabled: fileName !== '',
    retry: false,
  });
}

/** After an import or an attach: the catalogue, the data file list and the model files. */
export const refreshAfterDataWrite = refreshAfterModelWrite;

export function useAttachToModel(projectId: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (body: { source_file: string; role: 'forcing' | 'observation' }) => dataApi.attachToModel(projectId, body),
    onSuccess: () => refreshAfterDataWrite(client, projectId),
  });
}

/** The four upload calls of the import wizard; writing refreshes what the sidebar shows. */
export function useImportCalls(projectId: string) {
  const client = useQueryClient();
  const analyse = useMutation({
    mutationFn: async ({ file, read }: { file: File; read: ReadOptions }) => {
      const preview = await dataApi.parsePreview(projectId, file, read);
      const detected = await dataApi.detectSource(projectId, file, read);
      return { preview, profile: detected.profile };
    },
  });
  const normalize = useMutation({
    mutationFn: ({ file, options }: { file: File; options: ImportOptions }) => dataApi.normalizePreview(projectId, file, options),
  });
  const prepare = useMutation({
    mutationFn: ({ file, options }: { file: File; options: ImportOptions }) => dataApi.prepareRavenInput(projectId, file, options),
    onSuccess: (answer) => (answer.success ? refreshAfterDataWrite(client, projectId) : undefined),
  });
  return { analyse, normalize, prepare };
}
