// The interface as a hydrologist meets it, in Chromium against `tolvane --serve` over a
// throw-away store holding the Salmon_HBV model with the output Raven wrote for it: charts
// that follow a live theme change, the model folder path, the storage, snowpack and forcing
// charts read from the output files, the run menu's observed-data state, the diagram at its
// fit, and the map of a one-subbasin model with its popup. Screenshots go to artifacts/.
// The walk of every main view is in view-walk-*.test.mjs.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, copyInto, startSession } from './support/tolvane.mjs';
import { salmonModel, salmonOutput, skipReason } from './support/view-walk.mjs';

let session;
let page;
let api;
let projectId;
const consoleErrors = [];
const missing = [];

async function apiJson(path, init) {
  const answer = await api(path, init);
  assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.json();
}

const at = (path) => `${session.tolvane.origin}/project/${projectId}${path}`;

async function shot(name) {
  await page.waitForTimeout(500);
  await page.screenshot({ path: await artifactPath(name) });
}

async function setTheme(mode) {
  const toggle = page.getByRole('button', { name: mode === 'dark' ? 'Switch to dark theme' : 'Switch to light theme' }).first();
  if (await toggle.count()) await toggle.click();
  await page.waitForFunction((m) => document.documentElement.classList.contains(m), mode);
}

async function chooseChart(label) {
  await page.getByTestId('chart-type-menu').click();
  await page.getByRole('menuitem', { name: new RegExp(`^${label}`) }).click();
  await page.getByTestId('chart-card').getByRole('heading', { name: label, exact: true }).waitFor();
}

/**
 * How many of a chart canvas's pixels are close to the page's colour of a custom property
 * (read through a canvas, so that any colour syntax becomes RGB).
 */
const pixelsNear = (locator, property) =>
  locator.locator('canvas').first().evaluate((canvas, name) => {
    const probe = document.createElement('canvas').getContext('2d');
    probe.fillStyle = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    probe.fillRect(0, 0, 1, 1);
    const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let near = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 200 && Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 30) near += 1;
    }
    return { near, colour: [r, g, b] };
  }, property);

const drawnShare = (locator) =>
  locator.locator('canvas').first().evaluate((canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let drawn = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn += 1;
    return drawn / (data.length / 4);
  });

/** The view's elements whose text is cut: narrower than their content and not meant to scroll. */
const clippedTexts = (selector) =>
  page.evaluate((sel) => {
    const out = [];
    for (const el of document.querySelectorAll(sel)) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(el.textContent.trim());
    }
    return out;
  }, selector);

describe('the interface on the Salmon_HBV model and its run', { skip: skipReason }, () => {
  before(async () => {
    session = await startSession();
    ({ page, api } = session);
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    page.on('response', (response) => {
      if (response.status() === 404) missing.push(response.url());
    });
    // No network for map tiles: the map must say so rather than show a grey square.
    await page.route(/tile\.(openstreetmap|opentopomap)\.org/, (route) => route.abort());
    const project = await apiJson('/api/projects', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Salmon River' }) });
    projectId = project.id;
    await copyInto(salmonOutput, join(project.workspace_path, 'output'));
    await copyInto(salmonModel, join(project.workspace_path, 'input'));
    await page.goto(session.tolvane.url);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
  });

  after(async () => {
    await session?.close();
  });

  test('results charts take the new theme at once, without a reload', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(at('/results'));
    await setTheme('light');
    const chart = page.getByTestId('hydrograph-chart');
    await chart.and(page.locator('[data-ready="true"]')).waitFor({ timeout: 30_000 });
    const light = await pixelsNear(chart, '--chart-observed');
    assert.ok(light.near > 50, `the observed series is drawn in the light theme's colour ${light.colour}`);
    await shot('walk-results-light.png');

    await setTheme('dark');
    await chart.and(page.locator('[data-ready="true"]')).waitFor();
    await page.waitForTimeout(300);
    const dark = await pixelsNear(chart, '--chart-observed');
    assert.notDeepEqual(dark.colour, light.colour);
    assert.ok(dark.near > 50, `the observed series takes the dark theme's colour ${dark.colour} at once`);
    await shot('walk-results-dark.png');

    await chooseChart('Flow duration');
    await page.getByTestId('fdc-chart').locator('canvas').first().waitFor();
    await page.waitForTimeout(300);
    assert.ok((await pixelsNear(page.getByTestId('fdc-chart'), '--chart-observed')).near > 20, 'the flow duration curve is in the dark colours');
    await shot('walk-fdc-dark.png');
    await setTheme('light');
    await page.waitForTimeout(300);
    assert.ok((await pixelsNear(page.getByTestId('fdc-chart'), '--chart-observed')).near > 20, 'and back in the light ones');
    await shot('walk-fdc-light.png');
  });

  test('Storage, Snowpack and Forcings draw the output files Raven wrote', async () => {
    await page.goto(at('/results'));
    await page.getByTestId('chart-type-menu').waitFor({ timeout: 30_000 });
    for (const [label, id] of [['Storage', 'storage'], ['Snowpack', 'snowpack'], ['Forcings', 'watershed-forcings']]) {
      await chooseChart(label);
      const first = page.getByTestId(`${id}-chart-0`);
      await first.and(page.locator('[data-ready="true"]')).waitFor({ timeout: 60_000 });
      assert.ok((await drawnShare(first)) > 0.01, `${label} is drawn on`);
      assert.equal(await page.getByTestId(`${id}-empty`).count(), 0);
      await shot(`walk-${id}.png`);
    }
    // The custom chart offers the same series.
    await chooseChart('Custom');
    await page.getByRole('checkbox', { name: 'Soil Water[0]' }).waitFor();
    await page.getByRole('checkbox', { name: 'temp_daily_max' }).waitFor();
  });

  test('the water balance card names its closure', async () => {
    await chooseChart('Water balance');
    await page.getByTestId('chart-card-description').getByText(/^Raven's MB error \(on its Total storage\) .* mm (\(.* % of inputs\) )?· Δstorage /).waitFor();
  });

  test('the model folder is shown and copied', async () => {
    await page.goto(at('/config'));
    const folder = await apiJson(`/api/projects/${projectId}/model-path`);
    await page.getByTestId('model-folder-path').getByText(folder.model_dir).waitFor();
  });

  test('the run menu takes its observed-data state from the calibration pairs answer', async () => {
    await page.goto(at('/results'));
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith(`/${projectId}/pairs`));
    await page.getByRole('button', { name: 'More ways to run' }).click();
    const pairs = await answered;
    assert.equal(pairs.status(), 200);
    assert.ok((await pairs.json()).pairs.length > 0, 'the run has an observed hydrograph');
    await page.waitForTimeout(300);
    assert.equal(await page.getByText('Needs observed data').count(), 0);
    assert.equal(await page.getByTestId('observed-unknown').count(), 0);
    await page.keyboard.press('Escape');
  });

  test('a missing route is not polled', async () => {
    await page.goto(at('/results'));
    await page.getByTestId('chart-type-menu').waitFor({ timeout: 30_000 });
    const before = missing.length;
    await page.waitForTimeout(17_000);
    assert.deepEqual(missing.slice(before), [], 'nothing is asked again after its 404');
  });

  test('the diagram at its fit keeps labels readable and exports SVG and PNG', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(at('/layout'));
    const canvas = page.getByTestId('diagram-canvas');
    await canvas.locator('.react-flow__node').first().waitFor({ timeout: 30_000 });
    await page.waitForTimeout(500);
    const zoom = await canvas.locator('.react-flow__viewport').evaluate((el) => new DOMMatrixReadOnly(getComputedStyle(el).transform).a);
    const label = await canvas.locator('.react-flow__node').first().evaluate((el) => parseFloat(getComputedStyle(el.querySelector('div[title]')).fontSize));
    assert.ok(label * zoom >= 10, `labels are ${(label * zoom).toFixed(1)} px on screen`);
    assert.deepEqual(await clippedTexts('[data-testid="diagram-counts"] p'), [], 'no count tile is cut');
    for (const kind of ['SVG', 'PNG']) {
      const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: `Export ${kind}` }).click()]);
      assert.equal(file.suggestedFilename(), `salmon-river-conceptual-model.${kind.toLowerCase()}`);
      const bytes = await readFile(await file.path());
      if (kind === 'SVG') assert.match(bytes.toString('utf8'), /<svg[\s\S]*Soil Water|SOIL/i);
      else assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
    }
    await setTheme('dark');
    await shot('walk-diagram-fit-dark.png');
    const background = await canvas.locator('.react-flow').evaluate((el) => getComputedStyle(el).colorScheme);
    assert.equal(background, 'dark');
    await setTheme('light');
    await shot('walk-diagram-fit-light.png');
  });

  test('the diagram takes the chosen shape, colour preset and font size, per kind too, and keeps them', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(at('/layout'));
    const canvas = page.getByTestId('diagram-canvas');
    const storage = canvas.locator('.react-flow__node', { hasText: /SOIL\[0\]/ }).first();
    await storage.waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Style' }).click();
    const menu = page.getByTestId('diagram-style');
    const choose = async (label, option) => {
      await menu.getByRole('combobox', { name: label, exact: true }).click();
      await menu.getByRole('option', { name: option, exact: true }).click();
    };
    await choose('Shape', 'Pill');
    await choose('Colours', 'Forest');
    await choose('Font size', 'Large');
    await menu.getByLabel('Output colour', { exact: true }).fill('#c026d3');
    const look = (node) =>
      node.evaluate((el) => {
        const s = getComputedStyle(el);
        return { radius: parseFloat(s.borderTopLeftRadius), height: el.getBoundingClientRect().height / new DOMMatrixReadOnly(getComputedStyle(el.closest('.react-flow__viewport')).transform).a, border: s.borderTopColor, font: parseFloat(getComputedStyle(el.querySelector('div[title]')).fontSize) };
      });
    const styled = await look(storage);
    assert.equal(styled.border, 'rgb(22, 101, 52)', 'a storage takes the Forest preset colour');
    assert.equal(styled.font, 17, 'labels take the Large size');
    assert.ok(Math.abs(styled.radius - styled.height / 2) <= 1, `a pill is rounded by half its height (${styled.radius} of ${styled.height})`);
    const output = await look(canvas.locator('.react-flow__node', { hasText: 'Hydrograph output' }).first());
    assert.equal(output.border, 'rgb(192, 38, 211)', 'the output override replaces the preset colour');
    await page.keyboard.press('Escape');
    await shot('walk-diagram-styled-light.png');
    await setTheme('dark');
    await shot('walk-diagram-styled-dark.png');
    await setTheme('light');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('raven-conceptual-diagram-appearance') ?? '{}'));
    assert.deepEqual([stored.shapeStyle, stored.colorPreset, stored.fontSize, stored.overrides], ['pill', 'forest', 'lg', { output: { colour: '#c026d3' } }]);
    await page.reload();
    await storage.waitFor({ timeout: 30_000 });
    assert.equal((await look(storage)).border, 'rgb(22, 101, 52)', 'the style survives a reload');
    await page.getByRole('button', { name: 'Style' }).click();
    await menu.getByRole('button', { name: 'Reset style' }).click();
    await page.keyboard.press('Escape');
    assert.equal((await look(storage)).border, 'rgb(139, 147, 167)', 'reset goes back to the Workbench colours');
  });

  test('the map of the one-subbasin model shows its basin, asks before it fetches tiles, says they are offline, and opens the outlet popup', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    const outside = [];
    const watch = (request) => !new URL(request.url()).hostname.startsWith('127.') && !request.url().startsWith('data:') && outside.push(request.url());
    page.on('request', watch);
    await page.goto(at('/map'));
    await page.getByTestId('map-tiles-ask').waitFor({ timeout: 30_000 });
    await page.waitForTimeout(1000);
    assert.deepEqual(outside, [], 'nothing is fetched from outside before the user allows it');
    page.off('request', watch);
    await page.getByRole('button', { name: 'Load map tiles' }).click();
    await page.getByTestId('map-tiles-offline').waitFor({ timeout: 30_000 });
    await page.waitForTimeout(1200);
    const saved = await page.evaluate((id) => JSON.parse(localStorage.getItem(`raven-map-prefs:${id}`) ?? '{}'), projectId);
    assert.ok(saved.view && saved.view.zoom >= 6 && saved.view.zoom <= 10, `a 4,250 km² basin is shown whole (zoom ${saved.view?.zoom})`);
    const map = await page.locator('.watershed-map-canvas').boundingBox();
    await page.mouse.click(map.x + map.width / 2, map.y + map.height / 2);
    const popup = page.getByTestId('map-feature-popup');
    await popup.waitFor();
    await popup.getByTestId('map-popup-badge').waitFor();
    await popup.getByTestId('map-popup-swatch').waitFor();
    await popup.getByTestId('map-popup-chart').locator('svg').waitFor({ timeout: 30_000 });
    const start = await popup.boundingBox();
    const head = popup.locator('.map-feature-popup-head');
    const h = await head.boundingBox();
    await page.mouse.move(h.x + 40, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + 140, h.y + h.height / 2 + 60, { steps: 5 });
    await page.mouse.up();
    const moved = await popup.boundingBox();
    assert.ok(Math.abs(moved.x - start.x - 100) < 4 && Math.abs(moved.y - start.y - 60) < 4, 'the popup is dragged by its header');
    await shot('walk-map-light.png');
    await setTheme('dark');
    await shot('walk-map-dark.png');
    await setTheme('light');
  });

  test('the walk left no console error and no route answered 404', () => {
    assert.deepEqual(missing, [], 'no route answered 404');
    // The map's tile requests are cut off on purpose (offline).
    const errors = consoleErrors.filter((text) => !/Failed to load resource: net::ERR_FAILED/.test(text));
    assert.deepEqual(errors, [], 'no console error');
    assert.deepEqual(session.pageErrors, [], 'no uncaught page error');
  });
});
