// Starting the built program in browser mode and Debian's Chromium for the end-to-end tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, cp, mkdir, mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.TOLVANE_BUILD_DIR || join(repoRoot, 'build');
export const artifactsDir = join(repoRoot, 'artifacts');
export const chromiumPath = '/usr/bin/chromium';
/** The stand-in Raven the C++ test build makes; its STAND_IN_RAVEN_* switches pass through `env`. */
export const standInRaven = join(buildDir, 'tests', 'stand-ins', 'stand_in_raven');

const SERVING_LINE = /Tolvane is serving its interface at (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+))/;

export async function makeTempDir(prefix) {
  return mkdtemp(join(tmpdir(), prefix));
}

export async function removeDir(dir) {
  if (dir) await rm(dir, { recursive: true, force: true });
}

/** Copies the named entries of a folder, or all of them, into another. */
export async function copyInto(from, to, names) {
  await mkdir(to, { recursive: true });
  for (const name of names ?? (await readdir(from))) await cp(join(from, name), join(to, name), { recursive: true });
}

/** Makes a copy of the read-only fixtures writable, as a user's own model folder is. */
export async function makeWritable(dir) {
  await chmod(dir, 0o755);
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) await makeWritable(path);
    else await chmod(path, 0o644);
  }
}

export async function artifactPath(name) {
  await mkdir(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

/** Switches the interface to the light or dark theme with the title bar's button, and waits until it shows. */
export async function setTheme(page, mode) {
  const toggle = page.getByRole('button', { name: mode === 'dark' ? 'Switch to dark theme' : 'Switch to light theme' }).first();
  // Sent to the button itself: an open dialog's overlay lies over the title bar.
  if (await toggle.count()) await toggle.dispatchEvent('click');
  await page.waitForFunction((m) => document.documentElement.classList.contains(m), mode);
}

/** Fails unless the element's box is centred in the page's viewport (to a pixel or two). */
export async function expectCentred(page, locator, what) {
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  const off = [box.x + box.width / 2 - width / 2, box.y + box.height / 2 - height / 2];
  if (Math.max(...off.map(Math.abs)) > 2) throw new Error(`${what} is off centre by ${off.join(', ')} px at ${width}×${height}`);
}

/**
 * Starts `tolvane --serve` over the given store folder on a free port, with a token of its
 * own making, and resolves once it prints the address to open.
 */
export async function startTolvane({ storeDir, timeoutMs = 30_000, env: extraEnv = {}, again }) {
  const program = join(buildDir, 'src', 'tolvane');
  if (!existsSync(program)) throw new Error(`${program} does not exist: build it first (TOLVANE_BUILD_DIR=${buildDir})`);

  // `again`: a program that was stopped, started anew at its address with its token, as a restart does.
  const port = again ? new URL(again.origin).port : '0';
  const env = { ...process.env, ...extraEnv, RAVEN_PROJECT_STORE_DIR: storeDir, RAVEN_API_PORT: port };
  delete env.TOLVANE_API_TOKEN;
  if (again) env.TOLVANE_API_TOKEN = again.token;
  delete env.RAVEN_SETTINGS_FILE;
  const child = spawn(program, ['--serve'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  createInterface({ input: child.stderr }).on('line', (line) => output.push(line));
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));

  const serving = new Promise((found, failed) => {
    const timer = setTimeout(() => failed(new Error(`no address printed within ${timeoutMs} ms:\n${output.join('\n')}`)), timeoutMs);
    createInterface({ input: child.stdout }).on('line', (line) => {
      output.push(line);
      const match = SERVING_LINE.exec(line);
      if (!match) return;
      clearTimeout(timer);
      found({ url: match[1], origin: `http://127.0.0.1:${match[2]}`, token: match[3] });
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      failed(new Error(`tolvane ended (code ${code}, signal ${signal}) before serving:\n${output.join('\n')}`));
    });
  });

  try {
    const address = await serving;
    return {
      ...address,
      output,
      exited,
      /** Sends SIGTERM and resolves with how the program ended. */
      async stop() {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        return exited;
      },
    };
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
}

/** Headless Chromium with a fresh profile; close() also removes the profile. */
export async function launchChromium() {
  const profile = await makeTempDir('tolvane-e2e-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await removeDir(profile);
    },
  };
}

/** A fetch of the program's API that carries its token. */
export function authorisedFetch(tolvane) {
  return (path, init = {}) =>
    fetch(`${tolvane.origin}${path}`, { ...init, headers: { Authorization: `Bearer ${tolvane.token}`, ...(init.headers ?? {}) } });
}

/** Opens a model folder as a project through the API; answers the new project's id. */
export async function openModelFolder(tolvane, path) {
  const opened = await authorisedFetch(tolvane)('/api/projects/open-folder', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ path }),
  });
  assert.ok(opened.ok, await opened.clone().text());
  return (await opened.json()).id;
}

/**
 * The calls of a test of one project, bound to its session: `apiJson(path, init)`, the JSON
 * answer of an API call that must succeed (null for a 204), and `at(path)`, the address of
 * a page of the project `projectIdOf()` answers when the page is asked for.
 */
export function projectCalls(session, projectIdOf) {
  return {
    apiJson: async (path, init) => {
      const answer = await session.api(path, init);
      assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
      return answer.status === 204 ? null : answer.json();
    },
    at: (path) => `${session.tolvane.origin}/project/${projectIdOf()}${path}`,
  };
}

/**
 * The launchers' common start: the stand-in Raven set, the HBV example opened in the
 * session's page at 1000×700, and one run of it to its end (calibrations and analyses score
 * against that run's flow). Answers the project id.
 */
export async function exampleAfterARun({ tolvane, page, api }) {
  const call = async (path, init) => {
    const answer = await api(path, init);
    if (!answer.ok) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  };
  const json = { 'Content-Type': 'application/json' };
  await call('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: standInRaven }) });
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(tolvane.url);
  await page.getByRole('button', { name: 'Try HBV example' }).click();
  await page.waitForURL(/\/project\/[^/]+\/config/);
  const projectId = /\/project\/([^/]+)\//.exec(page.url())[1];
  const started = await call('/api/execution', { method: 'POST', headers: json, body: JSON.stringify({ project_id: projectId }) });
  for (let i = 0; i < 240; i += 1) {
    const run = await call(`/api/execution/${started.execution_id}`);
    if (run.status === 'completed') return projectId;
    if (['failed', 'cancelled'].includes(run.status)) throw new Error(`the example's run ended ${run.status}`);
    await new Promise((done) => setTimeout(done, 250));
  }
  throw new Error('the model run did not end');
}

/** Screenshots of the page as it is, in the light and the dark theme, as artifacts `<name>-light.png` and `<name>-dark.png`. */
export async function shotsInBothThemes(page, name) {
  await page.mouse.move(995, 695);
  for (const mode of ['light', 'dark']) {
    await setTheme(page, mode);
    await page.waitForTimeout(300);
    await page.screenshot({ path: await artifactPath(`${name}-${mode}.png`) });
  }
  await setTheme(page, 'light');
}

/** Opens the import wizard of the project and chooses the file: the wizard on its first step, its Continue enabled. */
export async function uploadToImportWizard(page, origin, projectId, { name, text }) {
  await page.goto(`${origin}/project/${projectId}/config`);
  await page.getByRole('button', { name: 'Import data' }).first().click();
  const wizard = page.getByTestId('data-import-wizard');
  await wizard.waitFor();
  await wizard.locator('input[type=file]').setInputFiles({ name, mimeType: 'text/csv', buffer: Buffer.from(text) });
  await page.waitForFunction(() => {
    const w = document.querySelector('[data-testid="data-import-wizard"]');
    return w?.getAttribute('data-step') === '1' && [...w.querySelectorAll('button')].some((b) => b.textContent === 'Continue' && !b.disabled);
  });
}

/**
 * The program over a fresh store and Chromium with one page, which collects uncaught page
 * errors in `pageErrors`; close() ends both, removes the store and resolves with how the
 * program ended.
 */
export async function startSession({ env } = {}) {
  const storeDir = await makeTempDir('tolvane-e2e-store-');
  let tolvane;
  try {
    tolvane = await startTolvane({ storeDir, env });
    const browser = await launchChromium();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    return {
      storeDir,
      tolvane,
      browser,
      page,
      pageErrors,
      api: authorisedFetch(tolvane),
      async close() {
        await browser.close();
        const ended = await tolvane.stop();
        await removeDir(storeDir);
        return ended;
      },
    };
  } catch (error) {
    await tolvane?.stop();
    await removeDir(storeDir);
    throw error;
  }
}

/**
 * What the page reads off a PNG: the colour of its pixel at (2, 2), and how many of its
 * pixels are darker than mid grey (red, green and blue summing below 300).
 */
export function pngFacts(page, bytes) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const data = g.getImageData(0, 0, img.width, img.height).data;
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) dark += 1;
    const at = (2 * img.width + 2) * 4;
    return { corner: [...data.slice(at, at + 4)], dark };
  }, bytes.toString('base64'));
}
