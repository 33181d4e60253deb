// The shared Raven model folders beside the checkout, read-only; undefined when absent.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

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
