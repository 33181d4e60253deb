// Nothing cut or scrolled sideways at 1000×700 and 1440×900, in both themes, on a copy of the
// Salmon_HBV run and model: the report preview's tables, the land-use builder, the
// calibration launcher's pair select, and the side bar's file names, which break between
// their words, never inside one, end a word wider than the bar in "…" and draw no character
// reordered by a bidirectional override. Skips where the fixtures are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chooseType, openNewScenario } from './support/scenarios.mjs';
import { artifactPath, copyInto, repoRoot, setTheme, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const output = join(fixtures, 'raven-output', 'Salmon_HBV');
const model = join(fixtures, 'raven-models', 'Salmon_HBV');
const skip = existsSync(join(output, 'Hydrographs.csv')) && existsSync(model) ? false : `the shared fixtures are absent (${fixtures})`;
const json = { 'Content-Type': 'application/json' };
const SIZES = [[1000, 700], [1440, 900]];
// A gauge file whose name is longer than a line of the side bar at 1000×700.
const LONG_NAME = 'SalmonRiverGauge.rvt';
// Names the side bar wraps or ends in "…": accented words, a word wider than the bar, a
// name with a right-to-left override (drawn as stored it reads "gaugetvr.txt") and one
// that begins with a right-to-left mark.
const WORD_WIDER_THAN_THE_BAR = 'lakeofthewoodsobservedstreamflowrainyrivermanitou.rvt';
const OTHER_NAMES = ['Débit_journalier_Rivière_Saint-François_à_Drummondville.rvt', WORD_WIDER_THAN_THE_BAR, 'gauge\u202Etxt.rvt', '\u200Fנהר_סלמון_תצפיות_יומיות.rvt'];

describe('widths at 1000×700 and 1440×900', { skip }, () => {
  let session;
  let page;
  let projectId;

  /** Screenshots in both themes at each size, after `check` has measured the page at that size. */
  async function atEachSize(name, check) {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForLoadState('networkidle');
      for (const mode of ['light', 'dark']) {
        await setTheme(page, mode);
        await page.waitForTimeout(300);
        await page.screenshot({ path: await artifactPath(`${name}-${width}-${mode}.png`) });
      }
      await setTheme(page, 'light');
      await check(`${width}×${height}`);
    }
    await page.setViewportSize({ width: 1000, height: 700 });
  }

  /** How far the page's centre scrolls sideways. */
  const sideways = () => page.evaluate(() => {
    const main = document.getElementById('main-content');
    return main ? main.scrollWidth - main.clientWidth : 0;
  });

  before(async () => {
    session = await startSession();
    page = session.page;
    const created = await session.api('/api/projects', { method: 'POST', headers: json, body: JSON.stringify({ name: 'Salmon widths' }) });
    assert.ok(created.ok, await created.clone().text());
    const project = await created.json();
    projectId = project.id;
    await copyInto(output, join(project.workspace_path, 'output'));
    await copyInto(model, join(project.workspace_path, 'input'));
    for (const name of [LONG_NAME, ...OTHER_NAMES]) await cp(join(model, 'raven-hbv-salmon.rvt'), join(project.workspace_path, 'input', name));
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('the report preview’s tables fit inside the preview', async () => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/results/reports`);
    const preview = page.getByTestId('report-preview');
    await preview.getByTestId('report-outline').locator('table').first().waitFor({ timeout: 60_000 });
    await atEachSize('widths-report-preview', async (size) => {
      const cut = await preview.evaluate((paper) => {
        const right = paper.getBoundingClientRect().right;
        return [...paper.querySelectorAll('table')]
          .map((t) => ({ caption: t.closest('section')?.getAttribute('aria-label') ?? '', over: Math.round(t.getBoundingClientRect().right - right) }))
          .filter((t) => t.over > 0);
      });
      assert.deepEqual(cut, [], `tables cut on the right at ${size}`);
      assert.ok((await sideways()) <= 1, `the reports page scrolls sideways at ${size}`);
    });
  });

  test('the land-use builder does not scroll sideways', async () => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/scenarios`);
    const dialog = await openNewScenario(page);
    await chooseType(page, dialog, 'Land use change');
    await page.waitForLoadState('networkidle');
    await atEachSize('widths-land-use', async (size) => {
      // The widest sideways scroll of the dialog or anything in it that scrolls.
      const over = await dialog.evaluate((d) => [d, ...d.querySelectorAll('*')]
        .filter((el) => getComputedStyle(el).overflowX !== 'visible')
        .reduce((most, el) => Math.max(most, el.scrollWidth - el.clientWidth), 0));
      assert.ok(over <= 1, `the land-use builder scrolls sideways by ${over} px at ${size}`);
    });
    await page.keyboard.press('Escape');
  });

  test('the calibration launcher’s pair select shows its whole choice', async () => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/config`);
    await page.getByRole('button', { name: 'More ways to run' }).click();
    await page.getByRole('menuitem', { name: /Calibrate…/ }).click();
    const launcher = page.getByTestId('calibration-launcher');
    const pair = launcher.getByRole('combobox', { name: 'Calibration pair' });
    await pair.waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => {
      const input = [...document.querySelectorAll('[data-testid="calibration-launcher"] input')].find((i) => i.closest('.mantine-InputWrapper-root')?.textContent?.includes('Calibration pair'));
      return input && input.value !== '';
    });
    await atEachSize('widths-calibration-pair', async (size) => {
      const cut = await pair.evaluate((input) => input.scrollWidth - input.clientWidth);
      assert.ok(cut <= 1, `the pair's name is cut by ${cut} px at ${size}`);
    });
    await page.keyboard.press('Escape');
  });

  test('the side bar breaks a long file name between its words', async () => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/config`);
    await page.locator('.panel-card .wrapped-name', { hasText: LONG_NAME }).first().waitFor();
    await atEachSize('widths-sidebar-names', async (size) => {
      // Where each drawn line of a name ends: a break inside a word, or after a dot, is a fault.
      const faults = await page.evaluate(() => {
        const out = [];
        for (const name of document.querySelectorAll('.panel-card .wrapped-name')) {
          const chars = [];
          const walker = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (node.parentElement?.closest('.mantine-VisuallyHidden-root')) continue;
            for (let i = 0; i < node.length; i += 1) {
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              chars.push({ c: node.data[i], top: range.getBoundingClientRect().top });
            }
          }
          for (let i = 1; i < chars.length; i += 1) {
            if (Math.abs(chars[i].top - chars[i - 1].top) < 2) continue;
            const [a, b] = [chars[i - 1].c, chars[i].c];
            const inWord = /[A-Za-z0-9]/.test(a) && /[A-Za-z0-9]/.test(b) && !(/[a-z]/.test(a) && /[A-Z]/.test(b));
            if (inWord || a === '.') out.push(`${chars.slice(0, i).map((x) => x.c).join('')}|${chars.slice(i).map((x) => x.c).join('')}`);
          }
        }
        return out;
      });
      assert.deepEqual(faults, [], `names broken inside a word at ${size}`);
      // A word wider than the bar ends in "…" on its line, the whole name on hover.
      const wide = page.locator('.panel-card .wrapped-name', { hasText: WORD_WIDER_THAN_THE_BAR });
      assert.equal(await wide.getAttribute('title'), WORD_WIDER_THAN_THE_BAR);
      assert.ok(await wide.evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow === 'ellipsis'), `the wide word is cut by "…" at ${size}`);
    });
    const drawn = await page.locator('.panel-card .wrapped-name').evaluateAll((names) => names.map((n) => n.firstElementChild.textContent));
    assert.ok(drawn.includes('gaugetxt.rvt'), `the override is not drawn: ${JSON.stringify(drawn)}`);
    assert.ok(drawn.includes('\u200Fנהר_סלמון_תצפיות_יומיות.rvt'), `the right-to-left mark is kept: ${JSON.stringify(drawn)}`);
  });
});
