// Calibrating from the interface in Chromium against `tolvane --serve` with the stand-in
// Raven (and the stand-in Ostrich): the run menu opens the launcher on Calibrate…, a DDS
// calibration of the two stand-in parameters is followed live on the Calibration page,
// its best parameters are reviewed and written, the choice survives a reload, a discarded
// calibration leaves the empty state until a ?session= link opens one again, the Ostrich
// searches are offered only with an Ostrich set, and an Ostrich PSO calibration runs.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, buildDir, exampleAfterARun, expectCentred, makeTempDir, openModelFolder, projectCalls, repoRoot, setTheme, standInRaven, startSession } from './support/tolvane.mjs';

const standInOstrich = join(buildDir, 'tests', 'stand-ins', 'stand_in_ostrich');
// Each progress line of a run waits this long, so that the calibration can be watched.
const LINE_DELAY_MS = 8;

let session;
let tolvane;
let page;
let pageErrors = [];
let projectId;

const json = { 'Content-Type': 'application/json' };
let apiJson;
let at;

/**
 * A screenshot in the light and in the dark theme, ending in light; with `lower`, a second
 * one each with that part of the page scrolled into view.
 */
async function shots(name, lower) {
  await page.mouse.move(990, 690);
  for (const mode of ['light', 'dark']) {
    await setTheme(page, mode);
    await page.waitForTimeout(400);
    await page.screenshot({ path: await artifactPath(`${name}-${mode}.png`) });
    if (!lower) continue;
    await page.getByTestId(lower).scrollIntoViewIfNeeded();
    await page.waitForTimeout(300);
    await page.screenshot({ path: await artifactPath(`${name}-charts-${mode}.png`) });
    await page.getByTestId('calibration-status').scrollIntoViewIfNeeded();
  }
  await setTheme(page, 'light');
}


async function calibrationToEnd(id, timeoutMs = 120_000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const status = await apiJson(`/api/calibration/${id}/status`);
    if (!['starting', 'running', 'stopping'].includes(status.status)) return status;
    if (Date.now() > until) throw new Error(`calibration ${id} did not end`);
    await new Promise((done) => setTimeout(done, 250));
  }
}

async function openCalibrateFromRunMenu() {
  await page.getByRole('button', { name: 'More ways to run' }).click();
  await page.getByRole('menuitem', { name: /Calibrate…/ }).click();
  const dialog = page.getByTestId('run-launcher');
  await dialog.waitFor();
  await dialog.getByTestId('calibration-launcher').waitFor();
  return dialog;
}

async function chooseAlgorithm(dialog, label) {
  await dialog.getByRole('combobox', { name: 'Algorithm' }).click();
  await page.getByRole('option', { name: label, exact: true }).click();
}

before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  session = await startSession({ env: { STAND_IN_RAVEN_DELAY_MS: String(LINE_DELAY_MS) } });
  ({ tolvane, page, pageErrors } = session);
  ({ apiJson, at } = projectCalls(session, () => projectId));
  projectId = await exampleAfterARun(session);
});

after(async () => {
  await session?.close();
  assert.deepEqual(pageErrors, []);
});

describe('a built-in calibration', () => {
  let calibrationId;

  test('the launcher event opens the dialog on a known kind only, with the focus on the dialog', async () => {
    await page.goto(at('/results'));
    await page.getByRole('button', { name: 'More ways to run' }).waitFor();
    const send = (detail) => page.evaluate((d) => window.dispatchEvent(new CustomEvent('raven:run-launcher', { detail: d })), detail);
    await send('unknown');
    await page.waitForTimeout(400);
    assert.equal(await page.getByTestId('run-launcher').count(), 0);
    await send('statistics');
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByTestId('statistics-launcher').waitFor();
    await dialog.getByRole('heading', { name: /Run \/\s*Statistics/ }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'run-launcher');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // Opened by an event, nothing had the focus before: it lands on the page, not its body.
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
  });

  test('the run menu opens the launcher on Calibrate…, where Ostrich is offered only once installed', async () => {
    await page.goto(at('/results'));
    const dialog = await openCalibrateFromRunMenu();
    await dialog.getByRole('heading', { name: /Run \/\s*Calibration/ }).waitFor();
    await dialog.getByText('Built-in search that runs Raven directly. Install Ostrich to add its searches (Settings → Ostrich).').waitFor();
    await dialog.getByRole('combobox', { name: 'Algorithm' }).click();
    await page.getByText('Ostrich (not installed)').waitFor();
    assert.equal(await page.getByRole('option', { name: 'Ostrich PSO' }).getAttribute('aria-disabled'), 'true');
    await page.getByRole('option', { name: 'DDS', exact: true }).click();
    await dialog.getByText(/observed values/).waitFor({ timeout: 30_000 });
    assert.equal(await dialog.getByRole('button', { name: 'Start calibration' }).isDisabled(), true);
    await dialog.getByTestId('launcher-hint').getByText('Pick at least one parameter to tune.').waitFor();
  });

  test('the two stand-in parameters start a DDS calibration of 20 runs', async () => {
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByRole('checkbox', { name: 'MELT_FACTOR', exact: true }).check();
    await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
    await dialog.getByText('2 selected to tune.').waitFor();
    await dialog.getByTestId('calibration-bounds').getByText('RAINSNOW_TEMP').waitFor();
    await dialog.getByRole('spinbutton', { name: 'Iterations' }).fill('20');
    await dialog.getByTestId('launcher-hint').getByText('2 parameters · DDS · up to 20 runs').waitFor();
    // Another kind shows its own form and footer; coming back keeps what was entered.
    await dialog.getByRole('navigation', { name: 'Run' }).getByRole('button', { name: 'Statistics' }).click();
    await dialog.getByTestId('statistics-launcher').waitFor();
    await dialog.getByRole('button', { name: 'Run analysis' }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Start calibration' }).count(), 0);
    await dialog.getByRole('navigation', { name: 'Run' }).getByRole('button', { name: 'Calibration' }).click();
    await dialog.getByText('2 selected to tune.').waitFor();
    await dialog.getByTestId('launcher-hint').getByText('2 parameters · DDS · up to 20 runs').waitFor();
    await shots('calibration-launcher');
    await page.setViewportSize({ width: 1440, height: 900 });
    await expectCentred(page, dialog, 'the launcher');
    await shots('calibration-launcher-1440');
    await page.setViewportSize({ width: 1000, height: 700 });
    await expectCentred(page, dialog, 'the launcher');

    // Escape with picks made asks first; keeping them leaves the launcher as it was.
    await dialog.getByRole('spinbutton', { name: 'Iterations' }).focus();
    await page.keyboard.press('Escape');
    const ask = page.getByRole('dialog', { name: 'Close without starting?' });
    await ask.waitFor();
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    await dialog.getByText('2 selected to tune.').waitFor();

    const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/calibration/start');
    await dialog.getByRole('button', { name: 'Start calibration' }).click();
    const answer = await (await started).json();
    calibrationId = answer.calibration_id;
    assert.equal(answer.max_iterations, 20);
    await page.waitForURL(new RegExp(`/project/${projectId}/calibration\\?session=${calibrationId}$`));
    await page.getByText('Calibration started').waitFor();
  });

  test('the Calibration page follows it live to the end', async () => {
    const progress = page.getByTestId('calibration-progress');
    await progress.getByText(/^DDS · \d+\/20 evaluations$/).waitFor();
    await page.getByTestId('calibration-state').getByText('running').waitFor();
    await page.getByTestId('convergence-chart').waitFor({ timeout: 60_000 });
    await page.getByTestId('parameter-evolution-chart').waitFor();
    await page.getByTestId('calibration-iterations').locator('tbody tr').first().waitFor();
    const seenWhileRunning = Number(/(\d+)\/20/.exec(await progress.textContent())[1]);
    assert.ok(seenWhileRunning < 20, `the page showed the calibration before its end (${seenWhileRunning}/20)`);
    await shots('calibration-running', 'parameter-evolution-chart');

    await page.getByTestId('calibration-state').getByText('completed').waitFor({ timeout: 120_000 });
    await page.getByText('Calibration completed').first().waitFor();
    await progress.getByText('DDS · 20/20 evaluations').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="calibration-iterations"] tbody tr').length === 20);
    const iterations = await page.getByTestId('calibration-iterations').locator('tbody tr').first().textContent();
    assert.match(iterations, /MELT_FACTOR=-?\d+\.\d{3}, RAINSNOW_TEMP=-?\d+\.\d{3}$/);
    assert.match(await page.getByTestId('calibration-best').textContent(), /^-?\d+\.\d{4}$/);
  });

  test('the best parameters are reviewed and written into the model', async () => {
    const best = page.getByTestId('calibration-best-parameters');
    await best.getByText(/^Not written until you confirm · .*\.rvp\.$/).waitFor();
    await best.getByRole('button', { name: /Review (and accept|anyway)/ }).click();
    const preview = page.getByTestId('calibration-preview');
    await preview.getByText('Review calibrated parameter write').waitFor();
    await preview.getByText(/^MELT_FACTOR = -?\d+\.\d{6}$/).waitFor();
    await preview.getByRole('button', { name: 'Confirm apply to project RVP' }).click();
    await page.getByText('Accepted calibrated parameters').waitFor();
    await best.getByText(/^Written to .*\.rvp\.$/).waitFor();
    assert.equal(await best.getByRole('button', { name: 'Discard' }).isDisabled(), true);
    await best.getByRole('link', { name: 'Run model' }).waitFor();
    await shots('calibration-finished', 'calibration-iterations');
    const status = await apiJson(`/api/calibration/${calibrationId}/status`);
    assert.equal(status.parameters_applied, true);
  });

  test('a reload shows the same calibration; a discarded one leaves the empty state until a link opens one', async () => {
    await page.goto(at('/calibration'));
    await page.getByTestId('calibration-best-parameters').getByText(/^Written to /).waitFor();

    // A second, short calibration to discard.
    const second = await apiJson('/api/calibration/start', {
      method: 'POST',
      headers: json,
      body: JSON.stringify({ project_id: projectId, algorithm: 'DDS', max_iterations: 3, parameters: [{ name: 'RAINSNOW_TEMP', min_value: -1, max_value: 2 }] }),
    });
    assert.equal((await calibrationToEnd(second.calibration_id)).status, 'completed');
    await page.goto(at(`/calibration?session=${second.calibration_id}`));
    await page.getByTestId('calibration-progress').getByText('DDS · 3/3 evaluations').waitFor();
    await page.getByTestId('calibration-best-parameters').getByRole('button', { name: 'Discard' }).click();
    await page.getByText('Calibration results discarded').waitFor();
    await page.getByTestId('calibration-empty').getByText('No calibration to show').waitFor();
    assert.doesNotMatch(page.url(), /session=/);

    await page.reload();
    const empty = page.getByTestId('calibration-empty');
    await empty.waitFor();
    await empty.getByRole('button', { name: 'Set up calibration' }).click();
    await page.getByTestId('run-launcher').getByTestId('calibration-launcher').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('run-launcher').waitFor({ state: 'detached' });
    await page.goto(at(`/calibration?session=${calibrationId}`));
    await page.getByTestId('calibration-progress').getByText('DDS · 20/20 evaluations').waitFor();
  });
});

describe('an Ostrich calibration', { skip: existsSync(standInOstrich) ? false : `no stand-in Ostrich at ${standInOstrich}` }, () => {
  test('with the stand-in Ostrich set, an Ostrich PSO calibration completes', async () => {
    await apiJson('/api/settings/ostrich', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: standInOstrich }) });
    await page.goto(at('/results'));
    await page.reload();
    const dialog = await openCalibrateFromRunMenu();
    await dialog.getByText('Built-in searches run Raven directly. The Ostrich searches use your installed Ostrich.').waitFor();
    await chooseAlgorithm(dialog, 'Ostrich PSO');
    await dialog.getByText('Ostrich chooses each parameter set; Tolvane runs Raven and scores it.').waitFor();
    await dialog.getByRole('checkbox', { name: 'MELT_FACTOR', exact: true }).check();
    await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
    await dialog.getByRole('spinbutton', { name: 'Iterations' }).fill('20');
    await dialog.getByPlaceholder('Automatic (4)').waitFor();
    await dialog.getByTestId('launcher-hint').getByText('2 parameters · Ostrich PSO · up to 20 runs').waitFor();

    const started = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/calibration/start');
    await dialog.getByRole('button', { name: 'Start calibration' }).click();
    const answer = await started;
    assert.ok(answer.ok(), `the start was refused: ${await answer.text()}`);
    const { calibration_id: id } = await answer.json();
    await page.waitForURL(new RegExp(`session=${id}$`));
    const end = await calibrationToEnd(id);
    assert.equal(end.status, 'completed', end.message);
    await page.getByTestId('calibration-state').getByText('completed').waitFor({ timeout: 30_000 });
    await page.getByTestId('calibration-progress').getByText(/^Ostrich PSO · \d+\/20 evaluations$/).waitFor();
    await page.getByTestId('convergence-chart').waitFor();
  });
});

describe('the launcher on a model without a completed run', () => {
  test('names the gauge of the model\'s observations and can start', async () => {
    await page.goto(tolvane.url);
    await page.getByRole('button', { name: 'Try HBV example' }).click();
    await page.waitForURL(/\/project\/[^/]+\/config/);
    assert.notEqual(/\/project\/([^/]+)\//.exec(page.url())[1], projectId);
    const dialog = await openCalibrateFromRunMenu();
    await dialog.getByText(/^\d+ observed values vs hbv \[m3\/s\]$/).waitFor({ timeout: 30_000 });
    assert.equal(await dialog.getByTestId('calibration-target-warning').count(), 0);
    assert.equal(await dialog.getByRole('combobox', { name: 'Calibration pair' }).inputValue(), 'hbv (observed) [m3/s] vs hbv [m3/s] (discharge)');
  });

  test('without observations says there is no run to pair them with, once, and runs the model from there', async () => {
    const folder = join(await makeTempDir('tolvane-e2e-unobserved-'), 'simple_lumped_hbv');
    await cp(join(repoRoot, 'resources', 'examples', 'simple_lumped_hbv', 'input'), folder, { recursive: true });
    const rvt = join(folder, 'simple_lumped_hbv.rvt');
    await writeFile(rvt, (await readFile(rvt, 'utf8')).replace(':RedirectToFile data_obs/flow_obs_daily.rvt', ''));
    const fresh = await openModelFolder(tolvane, folder);
    await page.goto(`${tolvane.origin}/project/${fresh}/config`);
    const dialog = await openCalibrateFromRunMenu();
    const warning = dialog.getByTestId('calibration-target-warning');
    await warning.getByText('There is no completed run to pair the observations with. Run the model, then calibrate against its hydrographs.').waitFor({ timeout: 30_000 });
    assert.equal(await dialog.getByText('There is no completed run to pair', { exact: false }).count(), 1);
    assert.equal(await dialog.getByText('No observed flow found', { exact: false }).count(), 0);
    await shots('calibration-launcher-no-run');
    await warning.getByRole('button', { name: 'Run the model' }).click();
    await page.waitForURL(new RegExp(`/project/${fresh}/run`));
    await dialog.waitFor({ state: 'detached' });
    // The button started a run of the new project: its history gets it.
    let runs = [];
    for (let i = 0; i < 120 && runs.length === 0; i += 1) {
      const answer = await apiJson(`/api/execution/project/${fresh}`);
      runs = Array.isArray(answer) ? answer : (answer.executions ?? answer.runs ?? []);
      if (runs.length === 0) await new Promise((done) => setTimeout(done, 250));
    }
    assert.ok(runs.length >= 1, 'no run was started');
  });
});
