// What the desktop window test drives: a private X display with a window manager, the built
// program, WebKit's WebDriver attached to the program's window, and a few X11 look-ups.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.TOLVANE_BUILD_DIR || join(repoRoot, 'build');
export const program = join(buildDir, 'src', 'tolvane');
export const artifactsDir = join(repoRoot, 'artifacts');

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Polls `probe` until it answers something truthy, or fails with `what` after `timeoutMs`. */
export async function waitFor(probe, what, timeoutMs = 20_000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(everyMs);
  }
}

export function freePort() {
  return new Promise((done, failed) => {
    const server = createServer();
    server.once('error', failed);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

/** Listens on 127.0.0.1:port until close() is called. */
export function holdPort(port) {
  return new Promise((done, failed) => {
    const server = createServer();
    server.once('error', failed);
    server.listen(port, '127.0.0.1', () => done({ close: () => new Promise((closed) => server.close(closed)) }));
  });
}

export async function makeTempDir(prefix) {
  return mkdtemp(join(tmpdir(), prefix));
}

// The window's web processes may still write their storage for a moment after it closes:
// removal tries again while the folder fills under it.
export async function removeDir(dir) {
  if (dir) await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

export async function artifactPath(name) {
  await mkdir(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

export function hasCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }).status === 0;
}

/** Ends a process group we started (detached), ignoring one that is already gone. */
function killGroup(child, signal = 'SIGKILL') {
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* already gone */
  }
}

/** The last `limit` characters a stream wrote, read as it writes so that it never blocks on a full pipe. */
function keepTail(stream, limit = 4000) {
  let text = '';
  stream.on('data', (chunk) => {
    text = (text + chunk).slice(-limit);
  });
  return () => text.trim();
}

async function windowManagerRunning(display) {
  const { stdout } = await run('xprop', ['-display', display, '-root', '_NET_SUPPORTING_WM_CHECK']);
  return stdout.includes('window id');
}

/**
 * openbox on `display`, started again should it end before it has taken the screen (a
 * loaded machine can make it lose the race with the display's start).
 */
async function startWindowManager(display, attempts = 3, timeoutMs = 20_000) {
  const said = [];
  for (let attempt = 1; attempt <= attempts; ++attempt) {
    const wm = spawn('openbox', [], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    const output = keepTail(wm.stderr);
    let ended = false;
    wm.once('exit', () => {
      ended = true;
    });
    const deadline = Date.now() + timeoutMs;
    while (!ended && Date.now() < deadline) {
      if (await windowManagerRunning(display).catch(() => false)) return wm;
      await sleep(100);
    }
    killGroup(wm);
    said.push(`attempt ${attempt}: ${ended ? 'openbox ended' : 'no answer'}${output() ? ` (${output()})` : ''}`);
  }
  throw new Error(`timed out waiting for the window manager: ${said.join('; ')}`);
}

/**
 * A private Xvfb display (it picks its own free number) with openbox as the window
 * manager, which maximising and moving the undecorated window need. Nothing is left
 * running when it cannot be started.
 */
export async function startDisplay() {
  for (const tool of ['Xvfb', 'openbox', 'xprop', 'xwininfo', 'import']) {
    if (!hasCommand(tool)) throw new Error(`${tool} is missing: install xvfb, openbox, x11-utils and imagemagick`);
  }
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const xvfbOutput = keepTail(xvfb.stderr);
  try {
    const number = await new Promise((done, failed) => {
      let text = '';
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) done(text.trim());
      });
      xvfb.once('exit', (code) => failed(new Error(`Xvfb ended with code ${code}: ${xvfbOutput()}`)));
    });
    const display = `:${number}`;
    const wm = await startWindowManager(display);
    return {
      display,
      async stop() {
        killGroup(wm);
        killGroup(xvfb);
      },
    };
  } catch (error) {
    killGroup(xvfb);
    throw error;
  }
}

/** Top-level client windows titled `title`: their X ids and sizes. */
export async function windowsTitled(display, title) {
  const { stdout } = await run('xwininfo', ['-display', display, '-root', '-tree']);
  const line = new RegExp(`^\\s*(0x[0-9a-f]+) "${title}": \\(.*\\)\\s+(\\d+)x(\\d+)\\+`);
  return stdout
    .split('\n')
    .map((l) => line.exec(l))
    .filter(Boolean)
    .map((m) => ({ id: m[1], width: Number(m[2]), height: Number(m[3]) }))
    .filter((w) => w.width > 10 && w.height > 10);
}

export async function windowProperty(display, id, name) {
  const { stdout } = await run('xprop', ['-display', display, '-id', id, name]);
  return stdout.trim();
}

export async function screenshot(display, file) {
  await run('import', ['-display', display, '-window', 'root', file]);
}

/** How many distinct colours an image has (a blank window gives one or two). */
export async function colourCount(file) {
  const { stdout } = await run('identify', ['-format', '%k', file]);
  return Number(stdout.trim());
}

/** Environment for a run over a throw-away home and store folder. */
export function programEnv(home, extra = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    RAVEN_PROJECT_STORE_DIR: join(home, 'store'),
    NO_AT_BRIDGE: '1',
    ...extra,
  };
  for (const name of ['TOLVANE_API_TOKEN', 'RAVEN_SETTINGS_FILE', 'RAVEN_API_PORT', 'WAYLAND_DISPLAY']) {
    if (!(name in extra)) delete env[name];
  }
  for (const [name, value] of Object.entries(extra)) if (value === undefined) delete env[name];
  return env;
}

/**
 * Starts a command in a process group of its own and keeps its output lines; `exited`
 * resolves with {code, signal}.
 */
export function launch(command, args, env) {
  if (!existsSync(program)) throw new Error(`${program} does not exist: build it first (TOLVANE_BUILD_DIR=${buildDir})`);
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const lines = [];
  const watchers = new Set();
  const take = (line) => {
    lines.push(line);
    for (const watcher of watchers) watcher(line);
  };
  createInterface({ input: child.stdout }).on('line', take);
  createInterface({ input: child.stderr }).on('line', take);
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  let ended = false;
  exited.then(() => {
    ended = true;
  });
  return {
    child,
    lines,
    exited,
    get running() {
      return !ended;
    },
    output: () => lines.join('\n'),
    /** Resolves with the first match of `pattern` among the output lines. */
    waitForLine(pattern, timeoutMs = 30_000) {
      const seen = lines.map((l) => pattern.exec(l)).find(Boolean);
      if (seen) return Promise.resolve(seen);
      return new Promise((found, failed) => {
        const timer = setTimeout(() => {
          watchers.delete(watch);
          failed(new Error(`no line matching ${pattern} within ${timeoutMs} ms:\n${lines.join('\n')}`));
        }, timeoutMs);
        const watch = (line) => {
          const match = pattern.exec(line);
          if (!match) return;
          clearTimeout(timer);
          watchers.delete(watch);
          found(match);
        };
        watchers.add(watch);
        exited.then(({ code, signal }) => {
          if (!watchers.has(watch)) return;
          clearTimeout(timer);
          watchers.delete(watch);
          failed(new Error(`ended (code ${code}, signal ${signal}) before printing ${pattern}:\n${lines.join('\n')}`));
        });
      });
    },
    /** Ends the whole process group (the program and anything it started). */
    async kill() {
      if (!ended) killGroup(child);
      return exited;
    },
  };
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** A W3C WebDriver client for WebKitWebDriver attached to a running program's window. */
export class WebDriver {
  static async attach(inspectorPort) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: 'ignore',
      detached: true,
    });
    const client = new WebDriver(`http://127.0.0.1:${port}`, driver);
    await waitFor(async () => (await client.request('GET', '/status')).ready, 'WebKitWebDriver');
    const session = await client.request('POST', '/session', { capabilities: { alwaysMatch: {} } });
    client.session = `/session/${session.sessionId}`;
    return client;
  }

  constructor(base, process) {
    this.base = base;
    this.process = process;
    this.session = '';
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) throw new Error(`${answer.value.error}: ${answer.value.message}`);
    return answer.value;
  }

  command(method, path, body) {
    return this.request(method, this.session + path, body);
  }

  /** Runs a function body in the page; its arguments are `arguments[0..]`. */
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function of the page (given as source) and answers its result, or its error text. */
  call(functionSource, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${functionSource})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ value }), (error) => done({ rejected: String(error && error.message || error) }));`;
    return this.command('POST', '/execute/async', { script, args });
  }

  async find(css) {
    return (await this.command('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  }

  elementRef(id) {
    return { [ELEMENT]: id };
  }

  actions(list) {
    return this.command('POST', '/actions', { actions: list });
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  closeWindow() {
    return this.command('DELETE', '/window');
  }

  async stop() {
    killGroup(this.process);
  }
}
