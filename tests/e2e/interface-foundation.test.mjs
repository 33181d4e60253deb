// The interface foundation in Chromium against `tolvane --serve` over a throw-away store:
// the dashboard, a project's workspace, the settings dialog and its persistence, the colour
// modes, the command palette, the not-found view and an API failure's text.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, authorisedFetch, expectCentred, launchChromium, makeTempDir, removeDir, standInRaven, startTolvane } from './support/tolvane.mjs';

let storeDir;
let tolvane;
let browser;
let page;
const consoleErrors = [];

before(async () => {
  storeDir = await makeTempDir('tolvane-e2e-store-');
  tolvane = await startTolvane({ storeDir });
  browser = await launchChromium();
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  // Leaving a page with unsaved settings asks first; the tests always leave.
  page.on('dialog', (dialog) => void dialog.accept());
});

after(async () => {
  await browser?.close();
  await tolvane?.stop();
  await removeDir(storeDir);
});

const api = (path, init) => authorisedFetch(tolvane)(path, init);

async function settingsFile() {
  return JSON.parse(await readFile(join(storeDir, 'settings.json'), 'utf8'));
}

/** Sets the colour mode the browser reports, for the "system" preference. */
async function systemScheme(scheme) {
  await page.emulateMedia({ colorScheme: scheme });
}

async function rootClass() {
  return page.evaluate(() => document.documentElement.className);
}

async function shot(name) {
  await page.waitForTimeout(400);
  await page.screenshot({ path: await artifactPath(name) });
}

async function setMode(mode) {
  await page.evaluate((m) => {
    localStorage.setItem('raven-theme-preference', m);
    if (m === 'system') localStorage.removeItem('raven-theme');
    else localStorage.setItem('raven-theme', m);
  }, mode);
}

describe('the dashboard and the workspace', () => {
  let projectId;

  test('an empty store shows the empty dashboard', async () => {
    await systemScheme('light');
    await page.goto(tolvane.url);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    await page.getByText('No saved projects yet').waitFor();
    assert.equal(await page.title(), 'Projects · Tolvane');
    // A browser has no folder picker: the typed path replaces it.
    assert.ok(await page.getByRole('button', { name: 'Enter path' }).isVisible());
    assert.equal(new URL(page.url()).searchParams.get('token'), null, 'the token is taken out of the address');
  });

  test('creating a project opens its workspace, and the dashboard lists it', async () => {
    await page.getByRole('button', { name: 'New project' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create project' });
    await dialog.getByLabel('Project Name *').fill('Bow River at Banff');
    await dialog.getByLabel('Description').fill('Headwaters of the Bow');
    await dialog.getByRole('button', { name: 'Create project' }).click();
    await page.waitForURL(/\/project\/[^/]+\/config$/);
    projectId = page.url().match(/\/project\/([^/]+)\/config/)[1];
    await page.getByText('Project created successfully').waitFor();
    await page.getByTestId('workspace-project-name').getByText('Bow River at Banff').waitFor();
    assert.equal(await page.getByTestId('workspace-title').textContent(), 'Overview');
    // A custom project has no model files yet: the required types are offered for creation.
    await page.getByRole('link', { name: /Create \.rvt/ }).waitFor();

    const stored = await (await api(`/api/projects/${projectId}`)).json();
    assert.equal(stored.name, 'Bow River at Banff');
    assert.equal(stored.description, 'Headwaters of the Bow');

    await page.goto(`${tolvane.origin}/`);
    const row = page.getByTestId('project-row').filter({ hasText: 'Bow River at Banff' });
    await row.waitFor();
    assert.equal(await page.getByTestId('project-count').textContent(), '1');
    await row.click();
    await page.waitForURL(new RegExp(`/project/${projectId}/config$`));
  });

  test('the workspace panels and the Scenarios page render', async () => {
    await page.getByRole('link', { name: 'Raven reference' }).first().click();
    await page.waitForURL(/\/wiki\?entry=/);
    await page.getByRole('heading', { name: 'Raven reference', level: 2 }).waitFor();
    await page.getByPlaceholder('Search processes, algorithms, states, forcings…').fill('INF_HBV');
    await page.getByRole('button', { name: /INF_HBV/ }).first().click();
    await page.getByRole('heading', { name: 'INF_HBV' }).waitFor();
    await page.goto(`${tolvane.origin}/project/${projectId}/spatial`);
    await page.waitForURL(new RegExp(`/project/${projectId}/config$`));
    await page.goto(`${tolvane.origin}/project/${projectId}/scenarios`);
    await page.getByTestId('scenarios-page').waitFor();
    assert.equal(await page.title(), 'Scenarios · Tolvane');
    // The page's old address still leads there, with the selection it held in the query.
    await page.goto(`${tolvane.origin}/project/${projectId}/ensemble?tab=batches&compare=a,b`);
    await page.waitForURL(new RegExp(`/project/${projectId}/scenarios\\?tab=batches&compare=a(,|%2C)b$`));
    await page.getByTestId('scenarios-page').waitFor();
  });

  test('screenshots of the dashboard and the workspace in both modes', async () => {
    await api('/api/projects', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Moose Creek', model_type: 'GR4J' }) });
    const example = await (await api('/api/projects/examples/simple-lumped-hbv/open', { method: 'POST' })).json();
    for (const mode of ['light', 'dark']) {
      await setMode(mode);
      await page.goto(`${tolvane.origin}/`);
      await page.getByTestId('project-row').nth(2).waitFor();
      assert.match(await rootClass(), new RegExp(`\\b${mode}\\b`));
      await shot(`interface-dashboard-${mode}.png`);
      await page.goto(`${tolvane.origin}/project/${example.id}/config`);
      await page.getByTestId('workspace-project-name').getByText(example.name).waitFor();
      await page.getByText('Loading files…').waitFor({ state: 'detached' });
      await shot(`interface-workspace-${mode}.png`);
    }
  });
});

describe('settings', () => {
  test('a preference changed in the dialog is saved, kept after reload and written to settings.json', async () => {
    await setMode('light');
    await page.goto(`${tolvane.origin}/`);
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: 'Simulation', exact: true }).click();
    await dialog.getByLabel('Max parallel runs').fill('3');
    await dialog.getByText('Unsaved global').waitFor();
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await dialog.getByText('Unsaved global').waitFor({ state: 'detached' });

    const file = await settingsFile();
    assert.equal(file.preferences.simulation.max_parallel_runs, 3);
    // The whole working copy is sent, so the interface's own keys are stored too.
    assert.equal(file.preferences.visualization.line_curve, 'monotone');

    await page.reload();
    // The shortcut is heard once the shell has rendered; a key pressed before is lost.
    await page.getByRole('button', { name: 'Settings' }).waitFor();
    await page.keyboard.press('Control+Comma');
    await dialog.getByRole('button', { name: 'Simulation', exact: true }).click();
    assert.equal(await dialog.getByLabel('Max parallel runs').inputValue(), '3');
  });

  test('screenshots of the settings dialog in both modes', async () => {
    const viewport = page.viewportSize();
    for (const mode of ['light', 'dark']) {
      await setMode(mode);
      await page.goto(`${tolvane.origin}/settings?tab=appearance`);
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.getByText('Match theme').waitFor();
      await shot(`interface-settings-appearance-${mode}.png`);
      await dialog.getByRole('button', { name: 'Editor', exact: true }).click();
      await dialog.locator('.code-preview .cm-content').waitFor();
      await shot(`interface-settings-editor-${mode}.png`);
      await dialog.getByRole('button', { name: 'Raven', exact: true }).click();
      await dialog.getByText('Executable path').waitFor();
      await shot(`interface-settings-raven-${mode}.png`);
      await page.setViewportSize({ width: 1440, height: 900 });
      await expectCentred(page, dialog, 'the Settings dialog');
      await shot(`interface-settings-raven-1440-${mode}.png`);
      await page.setViewportSize(viewport);
    }
  });

  test('the theme switches light, dark and system, is saved, and paints before any script on reload', async () => {
    await setMode('light');
    await page.goto(`${tolvane.origin}/settings?tab=appearance`);
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const mode = dialog.getByRole('radiogroup', { name: 'Mode' });
    for (const [label, scheme, expected] of [
      ['Dark', 'light', 'dark'],
      ['Light', 'dark', 'light'],
      ['System', 'dark', 'dark'],
      ['System', 'light', 'light'],
    ]) {
      await systemScheme(scheme);
      await mode.getByText(label, { exact: true }).click();
      await page.waitForFunction((want) => document.documentElement.classList.contains(want), expected);
      assert.doesNotMatch(await rootClass(), new RegExp(`\\b${expected === 'dark' ? 'light' : 'dark'}\\b`));
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('raven-theme')), null, '"system" removes the explicit mode');
    for (let i = 0; i < 20 && (await settingsFile()).preferences.theme !== 'system'; i += 1) await page.waitForTimeout(100);
    assert.equal((await settingsFile()).preferences.theme, 'system');

    // With every script blocked, only the page's own first script runs: it must already paint dark.
    await setMode('dark');
    await systemScheme('light');
    const firstPaint = await browser.context.newPage();
    await firstPaint.route('**/assets/*.js', (route) => route.abort());
    await firstPaint.goto(`${tolvane.origin}/`);
    assert.match(await firstPaint.evaluate(() => document.documentElement.className), /\bdark\b/);
    await firstPaint.close();
  });
});

describe('the Raven path in settings', { skip: existsSync(standInRaven) ? false : `no stand-in Raven at ${standInRaven}` }, () => {
  test('a path typed as the dialog opens is kept when the fresh settings arrive', async () => {
    const saved = await api('/api/settings/raven', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ executable_path: standInRaven }) });
    assert.ok(saved.ok, await saved.clone().text());
    await page.goto(tolvane.url);
    await page.getByRole('button', { name: 'Settings' }).waitFor();
    // The dialog asks for fresh settings as it opens; the answer comes after the user typed.
    const late = (route) => setTimeout(() => void route.fallback(), 1500);
    await page.route('**/api/settings', late);
    try {
      await page.keyboard.press('Control+Comma');
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.getByRole('button', { name: 'Raven', exact: true }).click();
      const field = dialog.getByRole('textbox', { name: 'Executable path' });
      await field.waitFor();
      const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/settings');
      await field.fill('/opt/raven/bin/Raven');
      await answered;
      await page.waitForTimeout(300);
      assert.equal(await field.inputValue(), '/opt/raven/bin/Raven');
    } finally {
      await page.unroute('**/api/settings', late);
      await page.keyboard.press('Escape');
    }
  });
});

describe('the shell', () => {
  test('the command palette opens by keyboard and jumps to a page', async () => {
    await setMode('light');
    await page.goto(`${tolvane.origin}/`);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    await page.keyboard.press('Control+K');
    const search = page.getByPlaceholder('Search projects, pages, and actions…');
    await search.waitFor();
    await search.fill('moose');
    await page.getByRole('button', { name: /Moose Creek/ }).waitFor();
    await search.fill('nothing like this');
    await page.getByText('No results for “nothing like this”').waitFor();
    await search.fill('all projects');
    await page.keyboard.press('ArrowDown');
    await search.fill('moose');
    await page.getByRole('button', { name: /Moose Creek/ }).click();
    await page.waitForURL(/\/project\/[^/]+\/config$/);
    await page.getByTestId('workspace-project-name').getByText('Moose Creek').waitFor();
    // Inside a project the palette offers its pages.
    await page.keyboard.press('Control+K');
    await search.fill('model layout');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/layout$/);
    await page.getByTestId('workspace-title').filter({ hasText: 'Model diagram' }).waitFor();
  });

  test("the palette's selected entry is legible in both themes", async () => {
    for (const mode of ['light', 'dark']) {
      await setMode(mode);
      await page.goto(`${tolvane.origin}/`);
      await page.getByRole('heading', { name: 'Projects' }).waitFor();
      await page.keyboard.press('Control+K');
      await page.getByPlaceholder('Search projects, pages, and actions…').fill('moose');
      await page.getByRole('button', { name: /Moose Creek/ }).waitFor();
      const selected = page.locator('.mantine-Spotlight-action[data-selected]').first();
      // The first entry is selected as the query changes, or by the arrow key a user presses.
      if ((await selected.count()) === 0) await page.keyboard.press('ArrowDown');
      await selected.waitFor();
      // The colours as drawn (any CSS form, oklch included), through a canvas, and their contrast ratio.
      const ratio = await selected.evaluate((el) => {
        const rgb = (css) => {
          const ctx = Object.assign(document.createElement('canvas'), { width: 1, height: 1 }).getContext('2d');
          ctx.fillStyle = css;
          ctx.fillRect(0, 0, 1, 1);
          return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
        };
        const lum = (c) => {
          const [r, g, b] = c.map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        let back = el;
        while (back && getComputedStyle(back).backgroundColor.replace(/\s/g, '').match(/rgba\(0,0,0,0\)|transparent/)) back = back.parentElement;
        const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(rgb(getComputedStyle(back).backgroundColor))];
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      });
      assert.ok(ratio >= 4.5, `${mode}: the selected entry's contrast is ${ratio.toFixed(2)}:1`);
      await page.keyboard.press('Escape');
    }
    await setMode('light');
  });

  test('a path that matches no view shows "Page not found"', async () => {
    await page.goto(`${tolvane.origin}/no/such/screen`);
    await page.getByText('Page not found').waitFor();
    await page.getByText('That URL does not match a Tolvane screen.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
  });

  test('a failed API call shows the errorMessage text of its answer', async () => {
    await page.route('**/api/projects', (route) =>
      route.request().method() === 'GET'
        ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ detail: { message: 'Registry is unreadable.', errors: ['projects/abc/project.json', { message: 'Fix or remove it.' }] } }) })
        : route.continue(),
    );
    try {
      await page.goto(`${tolvane.origin}/`);
      await page.getByText('Could not load projects').waitFor();
      await page.getByText('Registry is unreadable. projects/abc/project.json; Fix or remove it.').waitFor();
      await shot('interface-dashboard-error.png');
    } finally {
      await page.unroute('**/api/projects');
    }
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByTestId('project-row').first().waitFor();
  });

  test('a refused removal shows the server\'s detail text', async () => {
    await page.goto(`${tolvane.origin}/`);
    await page.route('**/api/projects/*?delete_files=*', (route) =>
      route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ detail: 'Something is running on this project. Stop it, then remove the project.' }) }),
    );
    try {
      const row = page.getByTestId('project-row').filter({ hasText: 'Moose Creek' });
      await row.hover();
      await row.getByRole('button', { name: 'Remove from list' }).click();
      await page.getByRole('dialog', { name: 'Remove from list' }).getByRole('button', { name: 'Remove' }).click();
      await page.getByText('Could not remove the project').waitFor();
      await page.getByText('Something is running on this project. Stop it, then remove the project.').waitFor();
    } finally {
      await page.unroute('**/api/projects/*?delete_files=*');
    }
  });

  test('no page error was thrown', () => {
    assert.deepEqual(consoleErrors, []);
  });
});
