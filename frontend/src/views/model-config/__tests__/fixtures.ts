// The shared Raven model folders beside the checkout, read-only (undefined when absent), and
// the server's answer of which files Raven reads.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import type { ModelReads, ReadFile } from '../../../api/models';

const dir = process.env.TOLVANE_FIXTURES_DIR || resolve(dirname(fileURLToPath(import.meta.url)), '../../../../../../shared/fixtures');

export function fixtureText(model: string, file: string): string | undefined {
  const path = join(dir, 'raven-models', model, file);
  return existsSync(path) ? readFileSync(path, 'utf8') : undefined;
}

/** A file Raven wrote for one of the shared models; undefined when absent. */
export function fixtureOutput(model: string, file: string): string | undefined {
  const path = join(dir, 'raven-output', model, file);
  return existsSync(path) ? readFileSync(path, 'utf8') : undefined;
}

/** The server's answer of which files Raven reads, for the interface's cases. */
export const readsOf = (main: Partial<ModelReads['main']>, files: Partial<ReadFile>[] = []): ModelReads => ({
  rvi: main.rvi ?? 'model.rvi',
  main: { rvi: 'model.rvi', rvp: null, rvh: null, rvt: null, rvc: null, rvl: null, rvg: null, rve: null, rvm: null, ...main },
  files: files.map((f) => ({ kind: 'rvt', main_kind: 'rvt', path: '', named_by: null, link: false, outside: false, problem: null, message: null, gauge: null, forcing: 0, observations: 0, ...f })),
});
