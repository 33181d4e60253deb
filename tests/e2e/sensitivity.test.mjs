// Sensitivity analysis from the interface in Chromium against `tolvane --serve` with the
// stand-in Raven: a nominal range analysis of the two stand-in parameters set up in the run
// launcher and shown ranked with its chart, its JSON and CSV downloads, a Morris analysis
// stopped with the previous result kept, a reload during a run showing the last finished
// analysis, and an analysis the server runs without the page (resumed on the cluster after a
// restart) followed with its jobs until it ends.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';

import { artifactPath, exampleAfterARun, projectCalls, setTheme, standInRaven, startSession } from './support/tolvane.mjs';

// Each progress line of a run waits this long, so that a Morris analysis lasts long enough
// to be stopped.
const LINE_DELAY_MS = 8;

let session;
let page;
let pageErrors = [];
let projectId;

const json = { 'Content-Type': 'application/json' };
let apiJson;
let at;

/** A screenshot in the light and in the dark theme, ending in light. */
async function shots(name) {
  await page.mouse.move(990, 690);
  for (const mode of ['light', 'dark']) {
    await setTheme(page, mode);
    await page.waitForTimeout(400);
    await page.screenshot({ path: await artifactPath(`${name}-${mode}.png`) });
  }
  await setTheme(page, 'light');
}


async function openSensitivityFromRunMenu() {
  await page.getByRole('button', { name: 'More ways to run' }).click();
  await page.getByRole('menuitem', { name: /Sensitivity…/ }).click();
  const dialog = page.getByTestId('run-launcher');
  await dialog.getByTestId('sensitivity-launcher').waitFor();
  await dialog.getByText(/^Re-runs Raven while perturbing parameters, scored against /).waitFor({ timeout: 30_000 });
  return dialog;
}

/** Picks exactly the two stand-in parameters. */
async function pickTwo(dialog) {
  await dialog.getByRole('button', { name: 'Clear', exact: true }).click();
  await dialog.getByText('Pick the parameters to perturb.').waitFor();
  await dialog.getByRole('checkbox', { name: 'MELT_FACTOR', exact: true }).check();
  await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
  await dialog.getByText('2 selected. Ranges start from the model’s suggested values.').waitFor();
}

async function chooseMethod(dialog, label) {
  await dialog.getByRole('combobox', { name: 'Method' }).click();
  await page.getByRole('option', { name: label, exact: true }).click();
}

/** Waits for a card of the results panel, which a window this narrow shows only on demand. */
async function panelCard(name) {
  await page.setViewportSize({ width: 1300, height: 700 });
  await page.getByRole('complementary', { name: 'Results and reference' }).getByRole('link', { name }).waitFor();
  await page.setViewportSize({ width: 1000, height: 700 });
}

async function download(button) {
  const waiting = page.waitForEvent('download');
  await button.click();
  const file = await waiting;
  return { name: file.suggestedFilename(), text: await readFile(await file.path(), 'utf8') };
}

before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  session = await startSession({ env: { STAND_IN_RAVEN_DELAY_MS: String(LINE_DELAY_MS) } });
  ({ page, pageErrors } = session);
  ({ apiJson, at } = projectCalls(session, () => projectId));
  await apiJson('/api/settings/preferences', { method: 'PUT', headers: json, body: JSON.stringify({ data_formats: { csv_delimiter: 'semicolon' } }) });
  projectId = await exampleAfterARun(session);
});

after(async () => {
  await session?.close();
  assert.deepEqual(pageErrors, []);
});

describe('sensitivity analysis', () => {
  test('without an analysis the page offers to set one up, and the launcher checks the ranges', async () => {
    await page.goto(at('/sensitivity'));
    const empty = page.getByTestId('sensitivity-empty');
    await empty.getByText('No sensitivity analysis yet').waitFor();
    await empty.getByRole('button', { name: 'Set up sensitivity' }).click();
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByRole('heading', { name: /Run \/\s*Sensitivity/ }).waitFor();
    await dialog.getByText(/^Re-runs Raven while perturbing parameters, scored against /).waitFor({ timeout: 30_000 });
    await pickTwo(dialog);
    const hint = dialog.getByTestId('launcher-hint');
    await hint.getByText('About 5 Raven evaluations with the current settings.').waitFor();

    await chooseMethod(dialog, 'Morris');
    await hint.getByText('About 30 Raven evaluations with the current settings.').waitFor();
    await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).uncheck();
    await hint.getByText('Select at least 2 parameters for Morris.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Run analysis' }).isDisabled(), true);
    await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
    await chooseMethod(dialog, 'Nominal range');

    const ranges = dialog.getByTestId('sensitivity-ranges');
    await ranges.getByRole('textbox', { name: 'MELT_FACTOR Min' }).fill('1');
    await ranges.getByRole('textbox', { name: 'MELT_FACTOR Max' }).fill('4');
    await ranges.getByRole('textbox', { name: 'MELT_FACTOR Nominal' }).fill('5');
    // As in the calibration launcher: the button is disabled and the first problem stands
    // beside it, in the footer that is always in view, a click away from its field.
    const problem = hint.getByTestId('sensitivity-range-error');
    await problem.getByText('MELT_FACTOR: nominal must be between min (1) and max (4).').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Run analysis' }).isDisabled(), true);
    assert.ok(await problem.isVisible());
    const nominal = ranges.getByRole('textbox', { name: 'MELT_FACTOR Nominal' });
    assert.equal(await nominal.getAttribute('aria-invalid'), 'true');
    await nominal.blur();
    await problem.click();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'MELT_FACTOR Nominal');
    await shots('sensitivity-launcher-invalid');
    await nominal.fill('3');
    await problem.waitFor({ state: 'detached' });
    assert.equal(await dialog.getByRole('button', { name: 'Run analysis' }).isDisabled(), false);
    await shots('sensitivity-launcher');
  });

  test('a nominal range analysis of two parameters is ranked with its chart', async () => {
    const dialog = page.getByTestId('run-launcher');
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/calibration/sensitivity', { timeout: 120_000 });
    await dialog.getByRole('button', { name: 'Run analysis' }).click();
    await page.waitForURL(new RegExp(`/project/${projectId}/sensitivity$`));
    await dialog.waitFor({ state: 'detached' });
    const answer = await answered;
    assert.ok(answer.ok(), `the analysis failed: ${await answer.text()}`);
    const result = await answer.json();
    assert.equal(result.method_key, 'nominal_range');
    assert.deepEqual(result.parameter_names, ['MELT_FACTOR', 'RAINSNOW_TEMP']);

    await page.getByText('Sensitivity analysis finished').first().waitFor();
    await page.getByTestId('sensitivity-state').getByText('Completed').waitFor();
    await page.getByTestId('sensitivity-summary').getByText('Nominal range · NSE · 2 parameters').waitFor();
    await page.getByTestId('sensitivity-description').getByText(/^5 model evaluations · nominal objective -?\d+\.\d{4} · Raven$/).waitFor();
    await page.getByTestId('sensitivity-chart').locator('svg').first().waitFor();
    const rows = page.getByTestId('sensitivity-rankings').locator('tbody tr');
    assert.equal(await rows.count(), 2);
    const first = Object.entries(result.rankings).find(([, rank]) => rank === 1)[0];
    assert.match(await rows.first().textContent(), new RegExp(`^1${first}-?\\d+\\.\\d{4}`));
    await panelCard(new RegExp(`Sensitivity · Nominal range.*Most sensitive: ${first}`));
    await shots('sensitivity-results');
  });

  test('the result downloads as JSON and as CSV with the chosen delimiter', async () => {
    const results = page.getByTestId('sensitivity-results');
    const asJson = await download(results.getByRole('button', { name: 'JSON' }));
    assert.equal(asJson.name, 'sensitivity-NominalRange.json');
    const parsed = JSON.parse(asJson.text);
    assert.equal(parsed.method, 'NominalRange');
    assert.deepEqual(Object.keys(parsed.rankings).sort(), ['MELT_FACTOR', 'RAINSNOW_TEMP']);

    const asCsv = await download(results.getByRole('button', { name: 'CSV' }));
    assert.equal(asCsv.name, 'sensitivity-NominalRange.csv');
    const lines = asCsv.text.trimEnd().split('\n');
    assert.equal(lines[0], '"key";"value"');
    assert.ok(lines.includes('"method_key";"nominal_range"'), asCsv.text);
    assert.ok(lines.includes('"metadata.objective_source";"raven"'), asCsv.text);
    assert.ok(lines.some((l) => /^"indices\.absolute_swing";"-?\d+\.\d{6};-?\d+\.\d{6}"$/.test(l)), asCsv.text);
    assert.ok(lines.includes('"parameter_names";"[""MELT_FACTOR"",""RAINSNOW_TEMP""]"'), asCsv.text);
    assert.ok(!lines.some((l) => l.startsWith('"metadata.warning"')), 'a null leaf is left out');
  });

  test('a stopped Morris analysis keeps the previous result', async () => {
    const dialog = await openSensitivityFromRunMenu();
    await chooseMethod(dialog, 'Morris');
    await pickTwo(dialog);
    await dialog.getByRole('spinbutton', { name: 'Trajectories' }).fill('20');
    await dialog.getByTestId('launcher-hint').getByText('About 60 Raven evaluations with the current settings.').waitFor();
    await dialog.getByRole('button', { name: 'Run analysis' }).click();
    await page.waitForURL(new RegExp(`/project/${projectId}/sensitivity$`));
    await page.getByTestId('sensitivity-summary').getByText('Morris · NSE · 2 parameters').waitFor();
    await page.getByTestId('sensitivity-state').getByText('Running', { exact: true }).waitFor();
    // Runs are counted as they end; at one slot none goes beside another.
    await page.getByTestId('sensitivity-progress').getByText(/^Started .* · \d+ of 60 model runs$/).waitFor();
    await panelCard(/Sensitivity analysis.*Morris · NSE · 2 parameters · about 60 runs/);

    // The launcher knows an analysis runs.
    await page.getByRole('button', { name: 'More ways to run' }).click();
    await page.getByRole('menuitem', { name: /Sensitivity…/ }).click();
    await page.getByTestId('launcher-hint').getByText('An analysis is already running. Its results open in Sensitivity.').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('run-launcher').waitFor({ state: 'detached' });

    // The stop may end the analysis at once, so the short stopping state is not waited for.
    const cancelled = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/calibration/sensitivity/cancel');
    await page.getByTestId('sensitivity-analysis').getByRole('button', { name: 'Stop' }).click();
    assert.equal((await (await cancelled).json()).success, true);
    await page.getByText('Sensitivity analysis stopped').first().waitFor({ timeout: 60_000 });
    await page.getByText('The previous results are kept.').first().waitFor();
    await page.getByTestId('sensitivity-summary').getByText('Nominal range · NSE · 2 parameters').waitFor();
    await page.getByTestId('sensitivity-state').getByText('Completed').waitFor();
    assert.equal(await page.getByTestId('sensitivity-rankings').locator('tbody tr').count(), 2);
  });

  test('a reload during a run shows the last finished analysis', async () => {
    const dialog = await openSensitivityFromRunMenu();
    await chooseMethod(dialog, 'Morris');
    await pickTwo(dialog);
    await dialog.getByRole('spinbutton', { name: 'Trajectories' }).fill('20');
    await dialog.getByRole('button', { name: 'Run analysis' }).click();
    await page.getByTestId('sensitivity-state').getByText('Running', { exact: true }).waitFor();
    await page.reload();
    await page.getByTestId('sensitivity-state').getByText('Completed').waitFor();
    await page.getByTestId('sensitivity-summary').getByText('Nominal range · NSE · 2 parameters').waitFor();
    assert.equal(await page.getByTestId('sensitivity-rankings').locator('tbody tr').count(), 2);
    // The reload abandoned the request, which ends its analysis on the server.
    for (let i = 0; i < 120; i += 1) {
      const answer = await apiJson('/api/calibration/sensitivity/cancel', { method: 'POST', headers: json, body: JSON.stringify({ project_id: projectId }) });
      if (!answer.success) return;
      await new Promise((done) => setTimeout(done, 250));
    }
    assert.fail('the analysis of the abandoned request did not end');
  });
  test('an analysis the server runs without the page is followed until it ends', async () => {
    // The server's progress as it answers for an analysis it resumed on the cluster after a restart.
    const progress = {
      running: true,
      total: 24,
      finished: 6,
      in_flight: 2,
      width: 2,
      cluster_jobs: [
        { run: 'run-7', job_id: '4182', state: 'Running on node1' },
        { run: 'run-8', job_id: '4183', state: 'Queued on the cluster (Resources)' },
      ],
    };
    const stub = (route) => route.fulfill({ status: 200, headers: json, body: JSON.stringify(progress) });
    const path = `**/api/calibration/projects/${projectId}/sensitivity/progress`;
    await page.route(path, stub);
    await page.reload();
    await page.getByTestId('sensitivity-state').getByText('Running', { exact: true }).waitFor();
    await page.getByTestId('sensitivity-progress').getByText('6 of 24 model runs · 2 runs at once').waitFor();
    await page.getByTestId('sensitivity-cluster-jobs').getByText('4183').waitFor();
    await shots('sensitivity-followed');
    // Once the server runs none, the stored result comes back.
    await page.unroute(path, stub);
    await page.getByText('Sensitivity analysis ended').first().waitFor();
    await page.getByTestId('sensitivity-state').getByText('Completed').waitFor();
    await page.getByTestId('sensitivity-summary').getByText('Nominal range · NSE · 2 parameters').waitFor();
  });
});
