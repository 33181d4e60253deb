// Checks answers of the server against the interface's answer types with the TypeScript
// compiler itself: each answer is written as a constant of its own literal type, and that
// type is assigned to the type the interface reads the answer as. A field of another kind
// than the type says (an object where it says string, null where it allows none, a word
// outside a union) is a compile error naming the route. Fields the types leave out are not
// checked: the interface reads only what its types name.
import { createRequire } from 'node:module';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { repoRoot } from './tolvane.mjs';

const frontend = join(repoRoot, 'frontend');
const ts = createRequire(join(frontend, 'package.json'))('typescript');

// A long array is cut to its first elements: its kind is the same all along.
const ARRAY_SAMPLE = 25;
const sampled = (value) =>
  Array.isArray(value)
    ? value.slice(0, ARRAY_SAMPLE).map(sampled)
    : value && typeof value === 'object'
      ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, sampled(v)]))
      : value;

const PRELUDE = `
// An answer's literal type, its arrays writable as the interface's types are.
type Loose<T> = T extends readonly (infer U)[] ? Loose<U>[] : T extends object ? { -readonly [K in keyof T]: Loose<T[K]> } : T;
declare function answer<T>(value: T): Loose<T>;
`;

/**
 * `checks`: [{ route, type, value }] with `type` a TypeScript type over the api modules
 * (`types.Project[]`, `{ sessions?: types.CalibrationSession[] }`). Resolves with one line per
 * answer that does not fit its type.
 */
export async function answerTypeFailures(checks) {
  const modules = ['types', 'client', 'models', 'projects', 'execution', 'results', 'calibration', 'data', 'scenarios', 'settings', 'reporting'];
  const imports = modules.map((m) => `import type * as ${m} from ${JSON.stringify(join(frontend, 'src', 'api', m))};`);
  const lines = [...imports, ...PRELUDE.split('\n')];
  const lineOf = [];
  checks.forEach((check, i) => {
    lineOf.push({ line: lines.length, route: check.route });
    lines.push(`export const answer${i}: ${check.type} = answer(${JSON.stringify(sampled(check.value))} as const);`);
  });
  const dir = await mkdtemp(join(tmpdir(), 'tolvane-answer-types-'));
  try {
    const file = join(dir, 'answers.ts');
    await writeFile(file, lines.join('\n'));
    const config = ts.getParsedCommandLineOfConfigFile(join(frontend, 'tsconfig.json'), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
    const program = ts.createProgram([file], { ...config.options, noEmit: true, noUnusedLocals: false });
    const source = program.getSourceFile(file);
    const found = [...program.getSyntacticDiagnostics(source), ...program.getSemanticDiagnostics(source)];
    return found.map((d) => {
      const { line } = source.getLineAndCharacterOfPosition(d.start ?? 0);
      const route = [...lineOf].reverse().find((l) => l.line <= line)?.route ?? '(imports)';
      return `${route}: ${ts.flattenDiagnosticMessageText(d.messageText, '\n')}`;
    });
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
