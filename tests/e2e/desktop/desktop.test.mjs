// The desktop window under Xvfb: the real program over a throw-away store folder, driven
// through WebKit's WebDriver attached to its window (started with --automation).
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  WebDriver,
  artifactPath,
  colourCount,
  freePort,
  holdPort,
  launch,
  makeTempDir,
  program,
  programEnv,
  removeDir,
  screenshot,
  sleep,
  startDisplay,
  waitFor,
  windowProperty,
  windowsTitled,
} from './harness.mjs';

const LISTENING = /Tolvane API listening on http:\/\/127\.0\.0\.1:(\d+)/;
const EXITING = /Exiting: cancelling live runs, calibrations and batches/;
const BRIDGE_MEMBERS = [
  'selectProjectFolder',
  'selectExecutableFile',
  'setTitleBarTheme',
  'quitApp',
  'minimizeWindow',
  'toggleMaximizeWindow',
  'closeWindow',
  'isWindowMaximized',
  'onWindowMaximizedChanged',
];

let display;
before(async () => {
  display = await startDisplay();
});
after(async () => {
  await display?.stop();
});

/** Starts the window for WebDriver and attaches the driver once the API serves. */
async function startWindow(home, extraEnv = {}) {
  const inspectorPort = await freePort();
  const app = launch(
    program,
    ['--automation'],
    programEnv(home, {
      DISPLAY: display.display,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
      ...extraEnv,
    }),
  );
  const [, port] = await app.waitForLine(LISTENING);
  const driver = await WebDriver.attach(inspectorPort);
  return { app, driver, port: Number(port) };
}

/** The page's record of "window-maximized-changed" payloads, kept from now on. */
async function recordMaximizedEvents(driver) {
  await driver.execute(`
    window.__maximizedEvents = [];
    window.desktopAPI.onWindowMaximizedChanged((value) => window.__maximizedEvents.push(value));`);
}

async function maximizedState(driver) {
  const [answer, events] = await Promise.all([
    driver.call('() => window.desktopAPI.isWindowMaximized()'),
    driver.execute('return window.__maximizedEvents.slice()'),
  ]);
  assert.equal(answer.rejected, undefined);
  return { maximized: answer.value, events };
}

async function waitForMaximized(driver, wanted) {
  return waitFor(async () => {
    const state = await maximizedState(driver);
    return state.maximized === wanted && state.events.at(-1) === wanted && state;
  }, `the window to be ${wanted ? 'maximised' : 'restored'}, with the page told so`);
}

describe('the desktop window', () => {
  const token = randomBytes(16).toString('hex');
  let home;
  let app;
  let driver;
  let port;

  before(async () => {
    home = await makeTempDir('tolvane-desktop-');
    ({ app, driver, port } = await startWindow(home, {
      RAVEN_API_PORT: String(await freePort()),
      TOLVANE_API_TOKEN: token,
    }));
  });

  after(async () => {
    await driver?.stop();
    await app?.kill();
    await removeDir(home);
  });

  test('the page sees the API origin and token from the init script', async () => {
    const seen = await driver.execute(
      'return { origin: window.__RAVEN_API_ORIGIN__, token: window.__TOLVANE_API_TOKEN__, page: location.origin }',
    );
    assert.deepEqual(seen, { origin: `http://127.0.0.1:${port}`, token, page: 'tolvane://localhost' });
  });

  test('the embedded interface loads and reaches the API from its own origin', async () => {
    // The dashboard's empty state needs the project list from the API, reached with the injected token.
    const empty = await waitFor(
      () => driver.execute("return [...document.querySelectorAll('p, div')].some((e) => e.textContent === 'No saved projects yet')"),
      'the dashboard to show the project list',
    );
    assert.equal(empty, true);
    assert.equal(await driver.execute('return document.title'), 'Projects · Tolvane');
    assert.equal(await driver.execute('return document.documentElement.classList.contains("raven-desktop")'), true);
    const shot = await artifactPath('desktop-window.png');
    await screenshot(display.display, shot);
    assert.ok((await colourCount(shot)) > 16, 'the window shows the page, not a blank surface');
  });

  test('the window opens at 1400 x 900, undecorated, and keeps its minimum size', async () => {
    const rect = await driver.windowRect();
    assert.deepEqual([rect.width, rect.height], [1400, 900]);
    const [main] = await windowsTitled(display.display, 'Tolvane');
    assert.match(await windowProperty(display.display, main.id, 'WM_WINDOW_ROLE'), /"main"/);
    // GTK marks an undecorated window through the Motif hints: decorations field 0.
    assert.match(await windowProperty(display.display, main.id, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/);
    const shrunk = await driver.command('POST', '/window/rect', { width: 600, height: 400 });
    assert.ok(shrunk.width >= 1000 && shrunk.height >= 700, `shrunk to ${shrunk.width} x ${shrunk.height}`);
    await driver.command('POST', '/window/rect', { width: 1400, height: 900 });
  });

  test('window.desktopAPI offers the desktop commands', async () => {
    const shape = await driver.execute(
      'return { platform: window.desktopAPI.platform, members: Object.keys(window.desktopAPI).filter((k) => typeof window.desktopAPI[k] === "function") }',
    );
    assert.equal(shape.platform, 'linux');
    assert.deepEqual(shape.members.sort(), [...BRIDGE_MEMBERS].sort());
  });

  test('toggleMaximizeWindow round-trips and each change reaches the page', async () => {
    await recordMaximizedEvents(driver);
    assert.equal((await maximizedState(driver)).maximized, false);

    assert.deepEqual(await driver.call('() => window.desktopAPI.toggleMaximizeWindow()'), { value: null });
    await waitForMaximized(driver, true);
    const [main] = await windowsTitled(display.display, 'Tolvane');
    assert.deepEqual([main.width, main.height], [1920, 1080]);

    await driver.call('() => window.desktopAPI.toggleMaximizeWindow()');
    const restored = await waitForMaximized(driver, false);
    assert.ok(restored.events.includes(true), `events: ${JSON.stringify(restored.events)}`);
  });

  test('a double-click on the drag region maximises, one on a button does not', async () => {
    await recordMaximizedEvents(driver);
    const dragRegion = await driver.find('[data-drag-region]');
    const doubleClick = (element) =>
      driver.actions([
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: driver.elementRef(element), x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ]);
    // Inside the drag region but on a control: the window stays as it is.
    await driver.execute(`
      const probe = document.createElement('button');
      probe.id = 'drag-probe';
      probe.textContent = 'probe';
      document.querySelector('[data-drag-region]').prepend(probe);`);
    await doubleClick(await driver.find('#drag-probe'));
    await sleep(1000);
    assert.equal((await maximizedState(driver)).maximized, false);
    await driver.execute("document.getElementById('drag-probe').remove()");

    await doubleClick(dragRegion);
    await waitForMaximized(driver, true);
    await driver.call('() => window.desktopAPI.toggleMaximizeWindow()');
    await waitForMaximized(driver, false);
  });

  test('command names are exact and arguments are checked', async () => {
    const post = (message) => `() => window.webkit.messageHandlers.tolvane.postMessage(${JSON.stringify(message)})`;
    const cases = [
      { message: { cmd: 'window_is_maximized' }, value: 'false' },
      { message: { cmd: 'Window_is_maximized' }, error: /Unknown desktop command "Window_is_maximized"/ },
      { message: { cmd: 'window_set_titlebar_theme' }, error: /needs the text argument "theme"/ },
      { message: { cmd: 'window_set_titlebar_theme', args: { theme: 7 } }, error: /needs the text argument "theme"/ },
      { message: { cmd: 'window_set_titlebar_theme', args: { theme: 'dark' } }, value: 'null' },
      { message: { cmd: 'window_set_titlebar_theme', args: { theme: 'anything' } }, value: 'null' },
      { message: 'not json', error: /needs a "cmd" name/ },
    ];
    for (const { message, value, error } of cases) {
      const text = typeof message === 'string' ? message : JSON.stringify(message);
      const answer = await driver.call(post(text));
      if (error) assert.match(answer.rejected ?? '', error, text);
      else assert.deepEqual(answer, { value }, text);
    }
    assert.deepEqual(await driver.call('() => window.desktopAPI.setTitleBarTheme("light")'), { value: null });
  });

  test('closing the window runs the exit handler and the process ends with status 0', async () => {
    await driver.closeWindow().catch(() => {});
    const { code, signal } = await app.exited;
    assert.equal(signal, null, app.output());
    assert.equal(code, 0, app.output());
    assert.match(app.output(), EXITING);
  });
});

describe('start-up with the asked port taken', () => {
  let home;
  let holder;
  let app;

  after(async () => {
    await app?.kill();
    await holder?.close();
    await removeDir(home);
  });

  // A port set in RAVEN_API_PORT is the user's choice: taken, it is said and not swapped for
  // another one that scripts and bookmarks don't know.
  test('says so in the log and in the error dialog, and serves on no other port', async () => {
    home = await makeTempDir('tolvane-desktop-');
    const taken = await freePort();
    holder = await holdPort(taken);
    app = launch(program, [], programEnv(home, { DISPLAY: display.display, RAVEN_API_PORT: String(taken) }));
    await app.waitForLine(new RegExp(`Port ${taken} set in RAVEN_API_PORT is unavailable \\(.+\\)\\. Close the program that uses it`));
    await app.waitForLine(/Showing the error dialog/);
    await waitFor(async () => {
      for (const window of await windowsTitled(display.display, 'Tolvane')) {
        const type = await windowProperty(display.display, window.id, '_NET_WM_WINDOW_TYPE');
        if (type.includes('_NET_WM_WINDOW_TYPE_DIALOG')) return window;
      }
      return null;
    }, 'the error dialog');
    assert.equal(app.running, true, app.output());
    assert.doesNotMatch(app.output(), LISTENING);
    await app.kill();
    app = undefined;
  });
});

// A private network namespace whose only ephemeral port is held by another listener, and
// whose preferred port is that same port: no port at all can be bound there.
const canUnshare = spawnSync('unshare', ['-rn', 'true']).status === 0;

describe('start-up when no port can be bound', { skip: !canUnshare && 'unshare -rn is not permitted here' }, () => {
  let home;
  let app;

  after(async () => {
    await app?.kill();
    await removeDir(home);
  });

  test('shows the error dialog and keeps running without the API', async () => {
    home = await makeTempDir('tolvane-desktop-');
    const port = 40999;
    const held = join(home, 'held');
    const holder = `
      const startedBy = process.ppid;
      require('node:net').createServer().listen(${port}, '127.0.0.1', () => require('node:fs').writeFileSync('${held}', ''));
      setInterval(() => { if (process.ppid !== startedBy) process.exit(0); }, 200);`;
    const script = `
      echo "${port} ${port}" > /proc/sys/net/ipv4/ip_local_port_range || exit 90
      node -e "$HOLDER" &
      while [ ! -e '${held}' ]; do sleep 0.05; done
      exec "$@"`;
    app = launch(
      'unshare',
      ['-rn', 'sh', '-c', script, 'sh', program],
      programEnv(home, { DISPLAY: display.display, RAVEN_API_PORT: String(port), HOLDER: holder }),
    );

    await app.waitForLine(/Could not start the Tolvane API: .+/);
    await app.waitForLine(/Showing the error dialog/);
    const dialog = await waitFor(async () => {
      for (const window of await windowsTitled(display.display, 'Tolvane')) {
        const type = await windowProperty(display.display, window.id, '_NET_WM_WINDOW_TYPE');
        if (type.includes('_NET_WM_WINDOW_TYPE_DIALOG')) return window;
      }
      return null;
    }, 'the error dialog');
    assert.match(await windowProperty(display.display, dialog.id, 'WM_TRANSIENT_FOR'), /window id/);
    await screenshot(display.display, await artifactPath('desktop-no-api-dialog.png'));

    await sleep(2000);
    assert.equal(app.running, true, app.output());
    assert.equal((await windowsTitled(display.display, 'Tolvane')).length, 2, 'the window stays open beside the dialog');
    assert.doesNotMatch(app.output(), LISTENING);
  });
});

describe('start-up without a display', () => {
  let home;
  before(async () => {
    home = await makeTempDir('tolvane-desktop-');
  });
  after(async () => {
    await removeDir(home);
  });

  test('the window mode ends with exit code 101 and says why on standard error', async () => {
    const app = launch(program, [], programEnv(home, { DISPLAY: undefined, RAVEN_API_PORT: '0' }));
    const { code } = await app.exited;
    assert.equal(code, 101, app.output());
    assert.match(app.output(), /error while building Tolvane/);
  });

  test('browser mode (--serve) still serves and stops with status 0', async () => {
    const app = launch(program, ['--serve'], programEnv(home, { DISPLAY: undefined, RAVEN_API_PORT: '0' }));
    try {
      const [, port] = await app.waitForLine(/serving its interface at http:\/\/127\.0\.0\.1:(\d+)\//);
      assert.equal((await fetch(`http://127.0.0.1:${port}/api/health`)).status, 200);
      process.kill(app.child.pid, 'SIGTERM');
      assert.deepEqual(await app.exited, { code: 0, signal: null });
    } finally {
      await app.kill();
    }
  });
});
