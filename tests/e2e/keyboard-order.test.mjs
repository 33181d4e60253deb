// The keyboard after a link of the results panel: the page it opens takes the focus, so that
// a few Tabs reach the page's own controls (the report's Generate) instead of the rest of the
// panel and the whole window round. On a copy of the Salmon_HBV run, at 1440×900 (where the
// panel stands beside the page) in both themes. Skips where the fixtures are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, mkdir, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, repoRoot, setTheme, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const output = join(fixtures, 'raven-output', 'Salmon_HBV');
const model = join(fixtures, 'raven-models', 'Salmon_HBV');
const skip = existsSync(join(output, 'Hydrographs.csv')) && existsSync(model) ? false : `the shared fixtures are absent (${fixtures})`;
const json = { 'Content-Type': 'application/json' };
// The report form before Generate: its type, title and sections, and the results view's tabs.
const MOST_TABS = 20;

describe('the keyboard after a link of the results panel', { skip }, () => {
  let session;
  let page;
  let projectId;

  before(async () => {
    session = await startSession();
    page = session.page;
    const created = await session.api('/api/projects', { method: 'POST', headers: json, body: JSON.stringify({ name: 'Salmon keyboard' }) });
    assert.ok(created.ok, await created.clone().text());
    const project = await created.json();
    projectId = project.id;
    for (const [from, to] of [[output, 'output'], [model, 'input']]) {
      await mkdir(join(project.workspace_path, to), { recursive: true });
      for (const name of await readdir(from)) await cp(join(from, name), join(project.workspace_path, to, name), { recursive: true });
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('the page a panel link opens has the focus, and Generate is a few Tabs on', async (t) => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/results/fit`);
    const panel = page.getByRole('complementary', { name: 'Results and reference' });
    const link = panel.getByRole('link', { name: /^Reports/ });
    await link.focus();
    await page.keyboard.press('Enter');
    const generate = page.getByTestId('report-panel').getByRole('button', { name: 'Generate', exact: true });
    await page.getByTestId('report-outline').waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => document.activeElement?.id === 'main-content', null, { timeout: 10_000 }).catch(() => {});
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'main-content', 'the opened page has the focus');
    let tabs = 0;
    while (tabs < 80 && !(await generate.evaluate((b) => b === document.activeElement).catch(() => false))) {
      await page.keyboard.press('Tab');
      tabs += 1;
    }
    t.diagnostic(`${tabs} Tabs from the panel's link to Generate`);
    assert.ok(tabs <= MOST_TABS, `${tabs} Tabs from the panel's link to Generate`);
    for (const mode of ['light', 'dark']) {
      await setTheme(page, mode);
      await generate.focus();
      await page.waitForTimeout(300);
      await page.screenshot({ path: await artifactPath(`keyboard-generate-1440-${mode}.png`) });
    }
    await setTheme(page, 'light');
  });
});
