// Every main view of the Salmon_HBV model and its output, loaded afresh at a window size in
// both themes: nothing wider than the window, the page's tool bar never over the breadcrumb,
// setup badges and buttons whole, the .rvp editor wide enough, and no console error and no
// route answering 404. Screenshots go to artifacts/. Each window size is a test file
// of its own, so that the sizes are walked at the same time.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, copyInto, repoRoot, startSession } from './tolvane.mjs';

const fixturesDir = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
export const salmonOutput = join(fixturesDir, 'raven-output', 'Salmon_HBV');
export const salmonModel = join(fixturesDir, 'raven-models', 'Salmon_HBV');
const haveFixtures = existsSync(join(salmonOutput, 'WatershedStorage.csv')) && existsSync(join(salmonModel, 'raven-hbv-salmon.rvh'));
export const skipReason = haveFixtures ? false : `the shared fixtures are absent (${fixturesDir})`;


const VIEWS = [
  ['dashboard', null],
  ['setup', '/config'],
  ['file-rvp', `/file/${encodeURIComponent('raven-hbv-salmon.rvp')}`],
  ['file-rvi', `/file/${encodeURIComponent('raven-hbv-salmon.rvi')}`],
  ['run', '/run'],
  ['results', '/results'],
  ['results-fit', '/results/fit'],
  ['results-diagnostics', '/results/diagnostics'],
  ['statistics', '/statistics'],
  ['calibration', '/calibration'],
  ['sensitivity', '/sensitivity'],
  ['map', '/map'],
  ['layout', '/layout'],
];

/** The walk of every main view at one window size, in both themes. */
export function walkViewsAt(width, height) {
  let session;
  let page;
  let projectId;
  const consoleErrors = [];
  const missing = [];
  const at = (path) => `${session.tolvane.origin}/project/${projectId}${path}`;

  /** The view's elements whose text is cut: narrower than their content and not meant to scroll. */
  const clippedTexts = (selector) =>
    page.evaluate((sel) => {
      const out = [];
      for (const el of document.querySelectorAll(sel)) {
        if (el.scrollWidth > el.clientWidth + 1) out.push(el.textContent.trim());
      }
      return out;
    }, selector);

  describe(`every main view at ${width}×${height}`, { skip: skipReason }, () => {
    before(async () => {
      session = await startSession();
      ({ page } = session);
      page.on('console', (message) => {
        if (message.type() === 'error') consoleErrors.push(message.text());
      });
      page.on('response', (response) => {
        if (response.status() === 404) missing.push(response.url());
      });
      // No network for map tiles: the map must say so rather than show a grey square.
      await page.route(/tile\.(openstreetmap|opentopomap)\.org/, (route) => route.abort());
      const answer = await session.api('/api/projects', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Salmon River' }) });
      assert.ok(answer.ok, `creating the project: ${answer.status} ${await answer.clone().text()}`);
      const project = await answer.json();
      projectId = project.id;
      await copyInto(salmonOutput, join(project.workspace_path, 'output'));
      await copyInto(salmonModel, join(project.workspace_path, 'input'));
    });

    after(async () => {
      await session?.close();
    });

    for (const theme of ['light', 'dark']) {
      test(`every main view is usable in the ${theme} theme`, async () => {
        await page.setViewportSize({ width, height });
        // The theme is chosen as a stored preference, so that every page load keeps it.
        await page.goto(session.tolvane.url);
        await page.evaluate((mode) => localStorage.setItem('raven-theme-preference', mode), theme);
        for (const [name, path] of VIEWS) {
          await page.goto(path === null ? session.tolvane.url : at(path));
          await page.waitForFunction((m) => document.documentElement.classList.contains(m), theme);
          if (path === null) await page.getByRole('heading', { name: 'Projects' }).waitFor();
          else await page.getByTestId('workspace-title').waitFor({ timeout: 30_000 });
          if (name.startsWith('file-')) {
            await page.getByText('Visual', { exact: true }).click();
            await page.waitForTimeout(300);
          }
          if (name === 'results-diagnostics') await page.getByText('Running checks…').waitFor({ state: 'detached', timeout: 60_000 });
          await page.waitForTimeout(700);
          // Nothing wider than the window, and the page's tool bar never over the breadcrumb.
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${name}: the page is ${overflow} px wider than the window`);
          if (path !== null) {
            const crumb = await page.getByTestId('workspace-title').boundingBox();
            const slot = await page.locator('.workspace-header-slot').boundingBox();
            assert.ok(!slot || slot.width === 0 || slot.x >= crumb.x + crumb.width - 1, `${name}: the tool bar starts after the breadcrumb`);
          }
          // The side bar's file names are shown whole, wrapped where they are long, never cut.
          assert.deepEqual(await clippedTexts('.panel-card .wrapped-name'), [], `${name}: the side bar's names are whole`);
          if (name === 'setup') assert.deepEqual(await clippedTexts('[data-testid^="slot-"] .mantine-Badge-label, [data-testid^="slot-"] .mantine-Button-label'), [], 'setup badges and buttons are whole');
          if (name === 'file-rvp') {
            const editorWidth = await page.getByTestId('rvp-visual-editor').evaluate((el) => el.getBoundingClientRect().width).catch(() => 0);
            assert.ok(editorWidth === 0 || editorWidth > 500, `the .rvp editor has ${editorWidth} px`);
          }
          await page.screenshot({ path: await artifactPath(`walk-${width}x${height}-${name}-${theme}.png`) });
        }
      });
    }

    test('the walk left no console error and no route answered 404', () => {
      assert.deepEqual(missing, [], 'no route answered 404');
      // The map's tile requests are cut off on purpose (offline).
      const errors = consoleErrors.filter((text) => !/Failed to load resource: net::ERR_FAILED/.test(text));
      assert.deepEqual(errors, [], 'no console error');
      assert.deepEqual(session.pageErrors, [], 'no uncaught page error');
    });
  });
}
