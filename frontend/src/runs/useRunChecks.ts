// What decides whether the project can run: the server's model check, the interface's own
// checks of the model files and forcing data, and the Raven engine in the settings.
import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';

import { dataApi } from '../api/data';
import { diagnosticsApi } from '../api/execution';
import { queryKeys, useSettingsSnapshot } from '../api/queries';
import { isRecord } from '../lib/storage';
import { isRavenInput } from '../views/model-config/mainFiles';
import { useModelPage } from '../views/model-config/useModelPage';
import { forcingReadiness, mainManifest, readiness } from '../views/model-config/workflow/slots';

export const modelCheckKey = queryKeys.modelCheck;

/** Imported data files: the catalogue's entries that are not Raven input files. */
export function hasImportedData(catalogue: unknown): boolean {
  const list = Array.isArray(catalogue) ? catalogue : isRecord(catalogue) && Array.isArray(catalogue.files) ? catalogue.files : [];
  return list.some((e) => isRecord(e) && typeof e.name === 'string' && !isRavenInput(e.name));
}

export function useRunChecks(projectId: string) {
  const { workspace, modelFiles, reads, readsLoading } = useModelPage(projectId);
  const modelCheck = useQuery({
    queryKey: modelCheckKey(projectId),
    queryFn: () => diagnosticsApi.validateModel(projectId, false),
    staleTime: 15_000,
    retry: false,
    refetchOnWindowFocus: false,
  });
  const settings = useSettingsSnapshot();
  const catalogue = useQuery({
    queryKey: queryKeys.dataCatalog(projectId),
    queryFn: () => dataApi.listCatalog(projectId),
    staleTime: 30_000,
    retry: false,
    refetchOnWindowFocus: false,
  });

  const loaded = !workspace.loading && !readsLoading;
  const setup = useMemo(() => (loaded ? readiness(modelFiles, reads) : undefined), [loaded, modelFiles, reads]);
  const forcing = useMemo(() => (loaded ? forcingReadiness(modelFiles, reads) : undefined), [loaded, modelFiles, reads]);
  const mainRvt = useMemo(() => mainManifest(modelFiles, reads)?.filename, [modelFiles, reads]);
  const forcingReady = forcing === undefined ? undefined : forcing.ready || hasImportedData(catalogue.data);

  return {
    modelCheck,
    modelCheckState: modelCheck.isPending ? ('loading' as const) : modelCheck.isError ? ('failed' as const) : ('loaded' as const),
    settings,
    ravenAvailable: settings.data?.raven?.available === true,
    setup,
    forcing,
    forcingReady,
    fileNames: modelFiles.map((f) => f.filename),
    mainRvt,
    workspace,
  };
}

export type RunChecks = ReturnType<typeof useRunChecks>;
