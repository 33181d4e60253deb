// The one refresh after anything wrote to a project's model files (a calibration or scenario
// applied, an editor save, a template, an output preset, an import): every answer read from
// those files is asked again, so that no view shows the values of before the write.
import type { QueryClient } from '@tanstack/react-query';

/**
 * The first key part of each project query read from the model files (the project id is the
 * second part): the files and their times (run staleness), the checks, the parameters and
 * pairs, the scenario forms' model inputs, the periods, outputs, data and report preview.
 */
export const MODEL_READING_QUERIES: ReadonlySet<string> = new Set([
  'projects',
  'model-files',
  'model-reads',
  'model-file-times',
  'model-path',
  'import-inventory',
  'validate',
  'backend-preflight',
  'output-options',
  'period-alignment',
  'evaluation-periods',
  'calibration-parameters',
  'calibration-pairs',
  'calibration-observed',
  'scenario-model-inputs',
  'data-catalog',
  'data-files',
  'data-preview',
  'data-series',
  'analysis-series',
  'report-preview',
]);

export const readsModelFiles = (queryKey: readonly unknown[], projectId: string): boolean =>
  queryKey[1] === projectId && MODEL_READING_QUERIES.has(String(queryKey[0]));

export function refreshAfterModelWrite(client: QueryClient, projectId: string): Promise<void> {
  return client.invalidateQueries({ predicate: (query) => readsModelFiles(query.queryKey, projectId) });
}
