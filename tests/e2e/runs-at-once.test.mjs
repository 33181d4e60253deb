// Runs side by side from the interface in Chromium against `tolvane --serve` with the
// stand-in Raven: the launcher's hint where runs go one at a time on a machine with more
// cores, a typed seed that the finished analysis shows, and a calibration that shows its
// seed and, while it runs, how many trials go at once.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { exampleAfterARun, projectCalls, shotsInBothThemes, standInRaven, startSession } from './support/tolvane.mjs';

let session;
let page;
let pageErrors = [];
let projectId;

const json = { 'Content-Type': 'application/json' };
let apiJson;
let at;
const setRunLimit = (n) => apiJson('/api/settings/preferences', { method: 'PUT', headers: json, body: JSON.stringify({ simulation: { max_parallel_runs: n } }) });

const shots = (name) => shotsInBothThemes(page, name);


before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  session = await startSession({ env: { STAND_IN_RAVEN_DELAY_MS: '4' } });
  ({ page, pageErrors } = session);
  ({ apiJson, at } = projectCalls(session, () => projectId));
  projectId = await exampleAfterARun(session);
});

after(async () => {
  await session?.close();
  assert.deepEqual(pageErrors, []);
});

describe('runs at once', () => {
  test('the sensitivity launcher says runs go one at a time, and a typed seed is shown with the result', async () => {
    await setRunLimit(1);
    const { cores } = await apiJson('/api/calibration/run-capacity');
    await page.goto(at('/sensitivity'));
    await page.getByTestId('sensitivity-empty').getByRole('button', { name: 'Set up sensitivity' }).click();
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByText(/^Re-runs Raven while perturbing parameters, scored against /).waitFor({ timeout: 30_000 });
    if (cores > 1) await dialog.getByTestId('run-limit-hint').getByText(`This machine has ${cores} cores; runs go one at a time. Change in Settings \u2192 Simulation.`).waitFor();
    await dialog.getByRole('button', { name: 'Clear', exact: true }).click();
    await dialog.getByRole('checkbox', { name: 'MELT_FACTOR', exact: true }).check();
    await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
    await dialog.getByRole('combobox', { name: 'Method' }).click();
    await page.getByRole('option', { name: 'Morris', exact: true }).click();
    await dialog.getByRole('spinbutton', { name: 'Trajectories' }).fill('3');
    const seed = dialog.getByTestId('sensitivity-seed');
    await seed.fill('4294967296');
    await dialog.getByTestId('launcher-hint').getByText('Seed must be a whole number from 0 to 4294967295, or empty to draw one.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Run analysis' }).isDisabled(), true);
    await seed.fill('2718');
    await shots('runs-at-once-sensitivity-launcher');

    await setRunLimit(4);
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/calibration/sensitivity', { timeout: 120_000 });
    await dialog.getByRole('button', { name: 'Run analysis' }).click();
    const answer = await answered;
    assert.ok(answer.ok(), await answer.text());
    assert.equal((await answer.json()).metadata.seed, 2718);
    await page.getByTestId('sensitivity-seed-shown').getByText('Seed 2718').waitFor();
    await shots('runs-at-once-sensitivity-results');
  });

  test('the run-limit hint leads by keyboard to the setting, and the launcher keeps its choices and the focus', async () => {
    await setRunLimit(1);
    const { cores } = await apiJson('/api/calibration/run-capacity');
    assert.ok(cores > 1, 'the hint needs a machine of more than one core');
    await page.goto(at('/sensitivity'));
    // The page of the analysis the test before ran.
    await page.getByRole('button', { name: 'New analysis', exact: true }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByText(/^Re-runs Raven while perturbing parameters, scored against /).waitFor({ timeout: 30_000 });
    await dialog.getByRole('combobox', { name: 'Method' }).focus();
    await page.keyboard.press('ArrowDown');
    await page.getByRole('option', { name: 'Morris', exact: true }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await dialog.getByTestId('sensitivity-seed').focus();
    await page.keyboard.type('2718');

    // Tab on from the seed to the hint, as a keyboard user would reach it.
    const hint = dialog.getByTestId('run-limit-hint');
    for (let i = 0; i < 200 && !(await hint.evaluate((el) => el === document.activeElement)); i += 1) await page.keyboard.press('Tab');
    assert.ok(await hint.evaluate((el) => el === document.activeElement), 'Tab never reaches the hint');
    await page.keyboard.press('Enter');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByTestId('settings-section-label').getByText('Simulation', { exact: true }).waitFor();
    const limit = settings.getByRole('textbox', { name: 'Max parallel runs' });
    for (let i = 0; i < 40 && !(await limit.evaluate((el) => el === document.activeElement)); i += 1) await page.keyboard.press('Tab');
    assert.ok(await limit.evaluate((el) => el === document.activeElement), 'Tab never reaches the run limit');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('4');
    await settings.getByRole('button', { name: 'Save changes' }).focus();
    await page.keyboard.press('Enter');
    await settings.getByRole('button', { name: 'Save changes' }).waitFor({ state: 'detached' });
    // The hint goes with the limit it spoke of, while the settings are still open.
    await hint.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });

    assert.equal(await dialog.isVisible(), true, 'closing the settings closed the launcher too');
    assert.equal(await dialog.getByTestId('sensitivity-seed').inputValue(), '2718');
    await page.waitForFunction(() => document.querySelector('[data-testid="run-launcher"]')?.contains(document.activeElement));
    await shots('runs-at-once-sensitivity-launcher-after-settings');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Discard choices' }).click();
    await dialog.waitFor({ state: 'detached' });
    await setRunLimit(1);
  });

  test('the calibration launcher takes a seed for a built-in search and says runs go one at a time', async () => {
    await setRunLimit(1);
    const { cores } = await apiJson('/api/calibration/run-capacity');
    await page.goto(at('/results'));
    await page.getByRole('button', { name: 'More ways to run' }).click();
    await page.getByRole('menuitem', { name: /Calibrate…/ }).click();
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByTestId('calibration-launcher').waitFor();
    if (cores > 1) {
      const hint = dialog.getByTestId('run-limit-hint');
      await hint.waitFor();
      // The footer here is narrower than the sentence: it wraps, but never inside the place it names.
      const spread = await hint.evaluate((el) => {
        const place = 'Settings \u2192 Simulation.';
        const from = el.textContent.lastIndexOf(place);
        const tops = [];
        let at = 0;
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = Math.max(from, at); i < Math.min(from + place.length, at + node.data.length); i += 1) {
            const range = document.createRange();
            range.setStart(node, i - at);
            range.setEnd(node, i - at + 1);
            for (const rect of range.getClientRects()) if (rect.width > 0) tops.push(rect.top);
          }
          at += node.data.length;
        }
        return Math.max(...tops) - Math.min(...tops);
      });
      // Less than one line apart: the glyphs of one line may differ in their tops by a pixel or two.
      assert.ok(spread < 8, `"Settings \u2192 Simulation." is broken across lines (${spread} px apart)`);
    }
    await dialog.getByTestId('calibration-seed').fill('77');
    await shots('runs-at-once-calibration-launcher');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Discard choices' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  test('a calibration shows its seed and the trials it runs at once', async () => {
    await setRunLimit(3);
    const started = await apiJson('/api/calibration/start', {
      method: 'POST',
      headers: json,
      body: JSON.stringify({
        project_id: projectId,
        algorithm: 'DDS',
        max_iterations: 40,
        objective_function: 'NSE',
        parameters: [{ name: 'MELT_FACTOR', min_value: 1, max_value: 6 }],
        algorithm_settings: { seed: 77 },
      }),
    });
    const id = started.calibration_id;
    await page.goto(at(`/calibration?session=${encodeURIComponent(id)}`));
    await page.getByTestId('calibration-seed-shown').getByText('77').waitFor();
    await page.getByTestId('calibration-progress').getByText(/3 runs at once/).waitFor({ timeout: 30_000 });
    for (let i = 0; i < 240; i += 1) {
      const status = await apiJson(`/api/calibration/${id}/status`);
      if (!['running', 'stopping'].includes(status.status)) break;
      await new Promise((done) => setTimeout(done, 250));
    }
    await page.getByTestId('calibration-state').getByText('completed').waitFor({ timeout: 30_000 });
    assert.doesNotMatch(await page.getByTestId('calibration-progress').textContent(), /runs at once/);
    await shots('runs-at-once-calibration');
    await setRunLimit(1);
  });
});
