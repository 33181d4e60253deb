// Which routes the interface reads JSON from and as which type, and whether the server's
// answers fit those types. The server's route table is read from its registrations, the
// interface's calls from its sources with the TypeScript compiler: each call gives its
// method, its path as a pattern ("{}" where the client puts a value) and its answer type
// written so that it compiles in any file.
//
// The answers are checked with the compiler itself: each answer is written as a constant
// of its own literal type, and that type is assigned to the type the interface reads the
// answer as. A field of another kind than the type says (an object where it says string,
// null where it allows none, a word outside a union) is a compile error naming the route.
// Fields the types leave out are not checked: the interface reads only what its types name.
import { createRequire } from 'node:module';
import { readFileSync, readdirSync } from 'node:fs';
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
 * (`types.Project[]`, `{ sessions?: import("…/api/types").CalibrationSession[] }`). Resolves with one line per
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

// ---------------------------------------------------------------------------------------
// The server's routes

const routesDir = join(repoRoot, 'src', 'api', 'routes');

const METHODS = { get: 'GET', post: 'POST', put: 'PUT', del: 'DELETE', delete: 'DELETE', post_async: 'POST', post_multipart: 'POST', websocket: 'GET' };

const sources = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? sources(join(dir, e.name)) : e.name.endsWith('.cpp') ? [join(dir, e.name)] : []));

/**
 * The server's routes: [{ method, pattern, websocket }]. Every `r.<method>(` of the route
 * files must be read; one the reader cannot place is an error, so a new way of
 * registering is not missed silently.
 */
export function serverRoutes() {
  const routes = [];
  for (const file of sources(routesDir)) {
    const text = readFileSync(file, 'utf8');
    const prefix = /kPrefix\s*=\s*"([^"]+)"/.exec(readFileSync(join(routesDir, 'project_data', 'router.hpp'), 'utf8'))[1];
    const calls = [...text.matchAll(/\br\.(get|post|put|del|post_async|post_multipart|websocket|gated)\(\s*(?:"([A-Z]+)",\s*)?/g)];
    for (const call of calls) {
      // `r.gated("PUT", …)` names its method first.
      const method = call[1] === 'gated' ? call[2] : METHODS[call[1]];
      if (!method) throw new Error(`${file}: a route registration the coverage check cannot read: ${call[0]}`);
      const rest = text.slice(call.index + call[0].length);
      const literal = /^"([^"]+)"/.exec(rest) ?? /^path\("([^"]+)"\)/.exec(rest);
      const pattern = literal && (rest.startsWith('path(') ? prefix + literal[1] : literal[1]);
      if (pattern) {
        routes.push({ method, pattern, websocket: call[1] === 'websocket' });
        continue;
      }
      // The upload routes are registered from a table of relative paths.
      const table = /^path\(relative\)/.test(rest) && [...text.matchAll(/\{"(\/[^"]+)",\s*\w+\}/g)];
      if (!table?.length) throw new Error(`${file}: a route registration the coverage check cannot read: ${rest.slice(0, 60)}`);
      for (const [, relative] of table) routes.push({ method, pattern: prefix + relative, websocket: false });
    }
  }
  return routes;
}

/** The route of `routes` a client path pattern reaches, literal segments first as the router does. */
export function routeOf(routes, method, path) {
  const parts = path.split('/');
  const fits = routes.filter((r) => {
    const segments = r.pattern.split('/');
    return r.method === method && segments.length === parts.length && segments.every((s, i) => s === parts[i] || (s.startsWith('{') && parts[i] !== ''));
  });
  const literals = (r) => r.pattern.split('/').map((s, i) => (s === parts[i] ? '1' : '0')).join('');
  return fits.sort((a, b) => literals(b).localeCompare(literals(a)))[0];
}

// ---------------------------------------------------------------------------------------
// The client's calls

// Every source file of the interface: a view that called the API itself would be read too.
const clientFiles = (dir = join(frontend, 'src')) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? clientFiles(join(dir, e.name)) : /(?<!\.test|\.d)\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  );

// A path expression as a pattern: text where the client writes text, "{}" for a value.
function pathPattern(node, checker, bound) {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isTemplateExpression(node)) return node.head.text + node.templateSpans.map((s) => pathPattern(s.expression, checker, bound) + s.literal.text).join('');
  if (ts.isParenthesizedExpression(node)) return pathPattern(node.expression, checker, bound);
  if (ts.isIdentifier(node)) {
    if (bound.has(node.text)) return bound.get(node.text);
    const declaration = checker.getSymbolAtLocation(node)?.valueDeclaration;
    if (declaration && ts.isVariableDeclaration(declaration) && declaration.initializer && ts.isStringLiteralLike(declaration.initializer)) return declaration.initializer.text;
    return '{}';
  }
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
    // A local path helper such as `const run = (id: string) => `/api/execution/${id}``.
    const declaration = checker.getSymbolAtLocation(node.expression)?.valueDeclaration;
    const helper = declaration && ts.isVariableDeclaration(declaration) ? declaration.initializer : undefined;
    if (helper && ts.isArrowFunction(helper) && !ts.isBlock(helper.body)) return pathPattern(helper.body, checker, bound);
  }
  return '{}';
}

// A type node written with every named type as `import("…").Name`, so that it compiles
// outside its file; `bound` replaces a helper's type parameters by the caller's types.
function portableType(node, checker, bound) {
  const source = node.getSourceFile();
  const edits = [];
  const visit = (n) => {
    if (ts.isTypeReferenceNode(n) && ts.isIdentifier(n.typeName)) {
      const name = n.typeName.text;
      if (bound.has(name)) {
        edits.push([n.getStart(source), n.getEnd(), `(${bound.get(name)})`]);
        return;
      }
      let symbol = checker.getSymbolAtLocation(n.typeName);
      if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
      const home = symbol?.declarations?.[0]?.getSourceFile().fileName;
      if (home?.startsWith(join(frontend, "src"))) edits.push([n.typeName.getStart(source), n.typeName.getEnd(), `import(${JSON.stringify(home.replace(/\.tsx?$/, ''))}).${symbol.name}`]);
    }
    ts.forEachChild(n, visit);
  };
  visit(node);
  let text = source.text.slice(node.getStart(source), node.getEnd());
  for (const [start, end, replacement] of edits.sort((a, b) => b[0] - a[0])) {
    const offset = node.getStart(source);
    text = text.slice(0, start - offset) + replacement + text.slice(end - offset);
  }
  return text;
}

const httpCall = (node) =>
  ts.isCallExpression(node) &&
  ts.isPropertyAccessExpression(node.expression) &&
  ts.isIdentifier(node.expression.expression) &&
  node.expression.expression.text === 'http' &&
  ['get', 'post', 'put', 'delete'].includes(node.expression.name.text);

// `raw: true` among the call's options: the answer is bytes, not JSON.
const asksRaw = (call) =>
  call.arguments.some((a) => ts.isObjectLiteralExpression(a) && a.properties.some((p) => ts.isPropertyAssignment(p) && p.name.getText() === 'raw' && p.initializer.kind === ts.SyntaxKind.TrueKeyword));

// The arrow a call sits in that is the initializer of a const of its file: a helper
// such as `const post = <Body, Answer>(path: string) => (body: Body) => http.post<Answer>(…)`.
function enclosingHelper(node) {
  for (let n = node.parent; n; n = n.parent) {
    if (ts.isVariableDeclaration(n) && n.initializer && ts.isArrowFunction(n.initializer) && ts.isSourceFile(n.parent.parent.parent)) return n;
  }
  return undefined;
}

/**
 * The client's calls: [{ method, path, type, json, site }]. `json` is false where the
 * answer is bytes or nothing. A call inside a helper taking its path and answer type is
 * read once per use of the helper, with the helper's arguments put in.
 */
let read;
export function clientCalls() {
  read ??= readClientCalls();
  return read;
}

function readClientCalls() {
  const program = ts.createProgram([...new Set(clientFiles())], { noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler, jsx: ts.JsxEmit.ReactJSX, skipLibCheck: true });
  const checker = program.getTypeChecker();
  const calls = [];
  const files = new Set(clientFiles());
  for (const source of program.getSourceFiles().filter((s) => files.has(s.fileName))) {
    const at = (n) => `${source.fileName.slice(frontend.length + 1)}:${source.getLineAndCharacterOfPosition(n.getStart(source)).line + 1}`;
    const read = (call, bindPaths, bindTypes, site) => {
      const typeNode = call.typeArguments?.[0];
      const type = typeNode ? portableType(typeNode, checker, bindTypes) : 'unknown';
      calls.push({
        method: call.expression.name.text.toUpperCase(),
        path: pathPattern(call.arguments[0], checker, bindPaths),
        type,
        json: !asksRaw(call) && type !== 'void' && type !== 'Blob',
        site,
      });
    };
    const visit = (node) => {
      if (httpCall(node)) {
        const helper = enclosingHelper(node);
        const arrow = helper?.initializer;
        const generic = arrow?.typeParameters?.length && arrow.parameters.length;
        if (!generic) read(node, new Map(), new Map(), at(node));
        else {
          // Each use of the helper: its string arguments for its parameters, its type
          // arguments for its type parameters.
          const visitUses = (n) => {
            if (ts.isCallExpression(n) && ts.isIdentifier(n.expression) && n.expression.text === helper.name.getText() && n.typeArguments) {
              const paths = new Map(arrow.parameters.map((p, i) => [p.name.getText(), n.arguments[i] && ts.isStringLiteralLike(n.arguments[i]) ? n.arguments[i].text : '{}']));
              const types = new Map(arrow.typeParameters.map((p, i) => [p.name.text, portableType(n.typeArguments[i], checker, new Map())]));
              read(node, paths, types, at(n));
            }
            ts.forEachChild(n, visitUses);
          };
          visitUses(source);
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return calls;
}
