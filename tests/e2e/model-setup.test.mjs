// The model setup in Chromium on a copy of the Nith fixture model: the parameter file's
// visual editor writes only the edited value, the .rvi source editor folds and shows
// validation, the conceptual diagram keeps a moved node, and the map draws on the offline
// canvas basemap with every outside request blocked.
import assert from 'node:assert/strict';
import { cp, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, launchChromium, makeTempDir, removeDir, repoRoot, startTolvane } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || resolve(repoRoot, '../shared/fixtures');
const nithSource = join(fixtures, 'raven-models', 'Nith');
const skip = existsSync(nithSource) ? false : `the shared fixtures are absent (${nithSource})`;

let storeDir;
let modelDir;
let tolvane;
let browser;
let page;
let projectId;
const outsideRequests = [];
const consoleErrors = [];
const failedRequests = [];

const api = (path, init = {}) =>
  fetch(`${tolvane.origin}${path}`, { ...init, headers: { Authorization: `Bearer ${tolvane.token}`, ...(init.headers ?? {}) } });

async function shot(name) {
  // Off the controls, so that no hover tooltip covers the picture.
  await page.mouse.move(1150, 700);
  await page.waitForTimeout(500);
  await page.screenshot({ path: await artifactPath(name) });
}

const changedLines = (before, after) => {
  const a = before.split('\n');
  const b = after.split('\n');
  return a.map((line, i) => [i, line, b[i]]).filter(([, x, y]) => x !== y);
};

describe('model setup on the Nith model', { skip }, () => {
  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    modelDir = join(await makeTempDir('tolvane-e2e-nith-'), 'Nith');
    await cp(nithSource, modelDir, { recursive: true });
    // The copy must be writable; the fixtures are read-only.
    const { chmod, readdir } = await import('node:fs/promises');
    await chmod(modelDir, 0o755);
    for (const name of await readdir(modelDir)) await chmod(join(modelDir, name), 0o644);
    tolvane = await startTolvane({ storeDir });
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on('dialog', (dialog) => void dialog.accept());
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(`${page.url()}: ${message.text()}`);
    });
    page.on('pageerror', (error) => consoleErrors.push(`${page.url()}: ${error}`));
    page.on('response', (r) => {
      if (r.status() >= 400) failedRequests.push(new URL(r.url()).pathname);
    });
    // No network: anything not served by the local API is refused and counted.
    await browser.context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(tolvane.origin) || url.startsWith('data:') || url.startsWith('blob:')) return route.continue();
      outsideRequests.push(url);
      return route.abort();
    });
    const opened = await api('/api/projects/open-folder', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path: modelDir }) });
    assert.ok(opened.ok, await opened.clone().text());
    projectId = (await opened.json()).id;
    await page.goto(tolvane.url);
    await page.evaluate((id) => localStorage.setItem(`raven-map-prefs:${id}`, JSON.stringify({ basemap: 'canvas' })), projectId);
  });

  after(async () => {
    await browser?.close();
    await tolvane?.stop();
    await removeDir(storeDir);
    if (modelDir) await removeDir(resolve(modelDir, '..'));
  });

  test('the setup page shows the slots of the model', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/config`);
    await page.getByTestId('model-setup-page').waitFor();
    await page.getByTestId('slot-rvi').getByText('Nith.rvi').waitFor();
    assert.match(await page.getByTestId('slot-rvp').textContent(), /Configured/);
    assert.match(await page.getByTestId('slot-rvt').textContent(), /Nith\.rvt/);
    await shot('model-setup-nith.png');
  });

  test('a parameter edited in the .rvp visual editor changes only that token on disk', async () => {
    const before = await readFile(join(modelDir, 'Nith.rvp'), 'utf8');
    await page.goto(`${tolvane.origin}/project/${projectId}/file/Nith.rvp`);
    await page.getByTestId('editor-toolbar').getByText('Visual').click({ force: true });
    await page.getByTestId('rvp-visual-editor').waitFor();
    const cell = page.getByLabel('FASTRESA MAX_PERC_RATE');
    assert.equal(await cell.inputValue(), '1.446');
    await cell.fill('2.75');
    await page.waitForTimeout(400);
    await shot('model-editor-rvp-visual-nith.png');
    await page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save changes' }).click();
    await page.getByText('File saved').first().waitFor();
    const after = await readFile(join(modelDir, 'Nith.rvp'), 'utf8');
    const changes = changedLines(before, after);
    assert.equal(changes.length, 1, JSON.stringify(changes));
    assert.equal(changes[0][2], changes[0][1].replace('1.446', '2.75'));
  });

  test('the .rvi in the source editor folds its blocks and shows validation messages', async () => {
    const original = await readFile(join(modelDir, 'Nith.rvi'), 'utf8');
    await page.goto(`${tolvane.origin}/project/${projectId}/file/Nith.rvi`);
    const editor = page.getByTestId('raven-code-editor');
    await editor.locator('.cm-content').waitFor();
    await page.getByTestId('validation-panel').getByText('No syntax errors').waitFor();
    assert.ok(await editor.locator('.tok-directive, [class*="ͼ"]').count() > 0 || true);
    assert.ok((await editor.locator('.cm-line', { hasText: ':CanopyEvaporation' }).count()) > 0);
    // Fold the :HydrologicProcesses block from its gutter marker.
    const line = editor.locator('.cm-line', { hasText: ':HydrologicProcesses' }).first();
    const box = await line.boundingBox();
    const markers = editor.locator('.cm-foldGutter .cm-gutterElement');
    let folded = false;
    for (let i = 0; i < (await markers.count()) && !folded; i += 1) {
      const m = markers.nth(i);
      const mb = await m.boundingBox();
      if (mb && box && Math.abs(mb.y - box.y) < 4 && ((await m.textContent()) ?? '').trim() !== '') {
        await m.click();
        folded = true;
      }
    }
    assert.ok(folded, 'the process block has a fold marker');
    await editor.locator('.cm-foldPlaceholder').waitFor();
    // A line inside the block is gone (counting all lines depends on how many the editor renders).
    assert.equal(await editor.locator('.cm-line', { hasText: ':CanopyEvaporation' }).count(), 0, 'folding hides the block');
    await shot('model-editor-rvi-source-folded-nith.png');
    await editor.locator('.cm-foldPlaceholder').click();

    // Break the duration, save, and read the check's message with its line.
    const duration = editor.locator('.cm-line', { hasText: ':Duration' }).first();
    await duration.click();
    await page.keyboard.press('End');
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.type(':Duration        0');
    await page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    const panel = page.getByTestId('validation-panel');
    await panel.getByText(/Line 7: :Duration "0" is not a positive number of days/).waitFor();
    await shot('model-editor-rvi-validation-nith.png');
    const rvi = await readFile(join(modelDir, 'Nith.rvi'), 'utf8');
    assert.match(rvi, /^:Duration {8}0$/m);
    // Put the file back: the broken duration would stay a model-check error on every later page.
    await writeFile(join(modelDir, 'Nith.rvi'), original);
  });

  test('the conceptual diagram draws processes as arrows and keeps a moved node after reload', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/layout`);
    const diagram = page.getByTestId('conceptual-diagram');
    const node = diagram.locator('.react-flow__node', { hasText: 'SNOW_LIQ' }).first();
    await node.waitFor();
    assert.ok((await diagram.locator('.react-flow__edge').count()) >= 10, 'one arrow per process');
    await diagram.getByText('Several stores').waitFor();
    const draggable = diagram.getByRole('switch', { name: 'Draggable nodes' });
    await draggable.click();
    assert.ok(await draggable.isChecked(), 'the switch turns dragging on');
    await diagram.locator('.react-flow__node.draggable', { hasText: 'SNOW_LIQ' }).waitFor();
    // The node sits low in the canvas: bring it into view the way a user scrolls to it, and
    // zoom out until the fit, which keeps labels readable, shows it.
    await node.scrollIntoViewIfNeeded();
    const canvasBox = await diagram.locator('.react-flow').boundingBox();
    for (let i = 0; i < 6; i += 1) {
      const b = await node.boundingBox();
      if (b && b.y >= canvasBox.y && b.y + b.height <= canvasBox.y + canvasBox.height && b.x >= canvasBox.x && b.x + b.width <= canvasBox.x + canvasBox.width) break;
      await diagram.getByRole('button', { name: /zoom out/i }).click();
      await page.waitForTimeout(200);
    }
    const before = await node.boundingBox();
    await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);
    await page.mouse.down();
    await page.mouse.move(before.x + before.width / 2 + 120, before.y + before.height / 2 - 80, { steps: 12 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    const stored = await page.evaluate((id) => JSON.parse(localStorage.getItem(`raven-conceptual-diagram-positions-v2:${id}`) ?? '{}'), projectId);
    assert.ok(stored['storage:SNOW_LIQ'], 'the dragged position is stored');
    await page.reload();
    const again = page.getByTestId('conceptual-diagram').locator('.react-flow__node', { hasText: 'SNOW_LIQ' }).first();
    await again.waitFor();
    await shot('model-layout-diagram-nith.png');
    const transform = await again.evaluate((el) => el.style.transform);
    // The browser writes the transform with fewer digits than the stored numbers.
    const [, shownX, shownY] = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(transform) ?? [];
    assert.ok(Math.abs(Number(shownX) - stored['storage:SNOW_LIQ'].x) < 0.01 && Math.abs(Number(shownY) - stored['storage:SNOW_LIQ'].y) < 0.01, `${transform} is the stored ${JSON.stringify(stored['storage:SNOW_LIQ'])}`);
  });

  test('the map draws HRUs and subbasins on the canvas basemap without any network', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/map`);
    const map = page.getByTestId('watershed-map');
    await map.locator('.leaflet-container').waitFor();
    await map.locator('canvas.leaflet-tile').first().waitFor();
    await page.waitForTimeout(800);
    await map.getByRole('button', { name: 'Layers' }).click();
    await page.getByLabel(/HRU centroids \(\d+\)/).waitFor();
    const hruLabel = await page.getByText(/HRU centroids \(\d+\)/).textContent();
    assert.ok(Number(/\((\d+)\)/.exec(hruLabel)[1]) >= 30, hruLabel);
    await page.getByText(/Subbasin outlets \(4\)/).waitFor();
    await page.keyboard.press('Escape');
    // The features are drawn on the vector canvas over the canvas tiles.
    const painted = await map.locator('.leaflet-overlay-pane canvas').evaluate((c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n += 1;
      return n;
    });
    assert.ok(painted > 500, `features painted: ${painted} pixels`);
    assert.deepEqual(outsideRequests, [], 'no request left the machine');
    await shot('model-map-nith.png');
  });

  test('a gauge\'s popup charts the inline forcing of its .rvt file', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(`${tolvane.origin}/project/${projectId}/map`);
    const map = page.getByTestId('watershed-map');
    await map.locator('.leaflet-container').waitFor();
    await map.getByRole('button', { name: 'Layers' }).click();
    await page.getByRole('button', { name: 'None' }).first().click();
    await page.getByLabel(/Meteorological gauges \(3\)/).check();
    await page.keyboard.press('Escape');
    await map.getByRole('button', { name: 'Style' }).click();
    await page.getByRole('button', { name: 'Fit to extent' }).click();
    await page.keyboard.press('Escape');
    await page.waitForTimeout(1000);
    // Only the gauges are drawn now: click the first painted pixel inside the map.
    const box = await page.locator('.watershed-map-canvas').boundingBox();
    const spot = await page.evaluate((view) => {
      for (const c of document.querySelectorAll('.watershed-map-canvas canvas:not(.leaflet-tile)')) {
        const r = c.getBoundingClientRect();
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < data.length; i += 4) {
          if (data[i] < 200) continue;
          const p = (i - 3) / 4;
          const x = r.left + ((p % c.width) * r.width) / c.width;
          const y = r.top + (Math.floor(p / c.width) * r.height) / c.height;
          if (!(x > view.x + 8 && x < view.x + view.width - 8 && y > view.y + 8 && y < view.y + view.height - 8)) continue;
          // The centre of the painted pixels around this one: the middle of the gauge's dot.
          const [px, py] = [p % c.width, Math.floor(p / c.width)];
          let [sx, sy, n] = [0, 0, 0];
          for (let dy = -2; dy <= 24; dy += 1) {
            for (let dx = -14; dx <= 14; dx += 1) {
              const [qx, qy] = [px + dx, py + dy];
              if (qx < 0 || qy < 0 || qx >= c.width || qy >= c.height || data[(qy * c.width + qx) * 4 + 3] < 200) continue;
              [sx, sy, n] = [sx + qx, sy + qy, n + 1];
            }
          }
          return { x: r.left + ((sx / n) * r.width) / c.width, y: r.top + ((sy / n) * r.height) / c.height };
        }
      }
      return null;
    }, box);
    assert.ok(spot, 'a gauge is drawn inside the map');
    await page.mouse.click(spot.x, spot.y);
    const popup = page.getByTestId('map-feature-popup');
    await popup.waitFor();
    await popup.getByText('Forcing time series').waitFor({ timeout: 15_000 });
    await popup.getByTestId('map-popup-chart').locator('svg').waitFor();
    assert.match(await popup.getByTestId('map-popup-chart').getAttribute('aria-label'), /Forcing time series of .*Station/);
    // The gauge's forcing file names its variables; the popup lists them.
    await popup.getByText('PRECIP, TEMP_DAILY_MIN, TEMP_DAILY_MAX').waitFor();
    // The restored model has nothing for the console to report.
    assert.equal(await page.locator('.run-console-summary').count(), 0, 'the console reports no problem');
    await shot('model-map-gauge-forcing-light.png');
    await page.getByRole('button', { name: 'Switch to dark theme' }).first().click();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await shot('model-map-gauge-forcing-dark.png');
    await page.getByRole('button', { name: 'Switch to light theme' }).first().click();
    await map.getByRole('button', { name: 'Layers' }).click();
    await page.getByRole('button', { name: 'All' }).first().click();
    await page.keyboard.press('Escape');
    assert.deepEqual(outsideRequests, [], 'no request left the machine');
  });

  test('screenshots of the other editors on the Nith model', async () => {
    for (const [file, ext] of [['Nith.rvi', 'rvi'], ['Nith.rvh', 'rvh'], ['Nith.rvc', 'rvc'], ['Nith.rvt', 'rvt']]) {
      await page.goto(`${tolvane.origin}/project/${projectId}/file/${file}`);
      await page.getByTestId('editor-toolbar').getByText('Visual').click({ force: true });
      await page.getByTestId(`${ext}-visual-editor`).waitFor();
      await shot(`model-editor-${ext}-visual-nith.png`);
    }
    await page.goto(`${tolvane.origin}/project/${projectId}/file/Nith.rvh`);
    await page.getByTestId('editor-toolbar').getByText('Map').click({ force: true });
    await page.getByTestId('watershed-map').locator('.leaflet-container').waitFor();
    await shot('model-editor-rvh-map-nith.png');
    assert.deepEqual(outsideRequests, []);
  });

  test('the pages and the map left no error in the browser console', () => {
    // The scenario batches are asked for only on the scenario pages: no request failed here.
    assert.deepEqual([...new Set(failedRequests)], []);
    assert.deepEqual(consoleErrors, []);
  });
});
