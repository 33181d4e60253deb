// A hydrologist's pass over Salmon_HBV with the real Raven, in Chromium against
// `tolvane --serve`: a calibration applied from the page refreshes the parameters the
// sensitivity launcher offers, and the report panel says the last run is older than the model
// files and runs first; the comparison names each run's period, marks what comes from another
// period and shows every run's dates; Enter in the New-batch form starts nothing, and focus
// comes back after dialogs, Run batch, Generate and deletes; chart exports keep their
// observed series from the dark theme; the report list stands beside the form or above the
// preview. Skips where the fixtures or the real Raven are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chooseType, openNewScenario, scenarioList } from './support/scenarios.mjs';
import { artifactPath, makeTempDir, pngFacts, removeDir, repoRoot, setTheme, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const salmon = join(fixtures, 'raven-models', 'Salmon_HBV');
const realRaven = resolve(repoRoot, '../shared/engines/raven/Raven');
const skip = !existsSync(join(salmon, 'raven-hbv-salmon.rvi'))
  ? `the shared fixtures are absent (${salmon})`
  : !existsSync(realRaven)
    ? `the real Raven is absent (${realRaven})`
    : false;

const json = { 'Content-Type': 'application/json' };
const RUN_TIMEOUT = 180_000;
const until = (ms) => new Promise((done) => setTimeout(done, ms));

let session;
let page;
let api;
let modelDir;
let projectId;
const ids = {};

const apiJson = async (path, init) => {
  const answer = await api(path, init);
  assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.status === 204 ? null : answer.json();
};
const post = (path, body) => apiJson(path, { method: 'POST', headers: json, body: JSON.stringify(body) });
const at = (path) => `${session.tolvane.origin}/project/${projectId}${path}`;

async function waitFor(what, read, done, tries = 720) {
  for (let i = 0; i < tries; i += 1) {
    const value = await read();
    if (done(value)) return value;
    await until(250);
  }
  throw new Error(`${what} did not end`);
}

const runProject = async () => {
  const started = await post('/api/execution', { project_id: projectId });
  return waitFor('the run', () => apiJson(`/api/execution/${started.execution_id}`), (r) => ['completed', 'failed', 'cancelled'].includes(r.status));
};
const batchEnded = (batchId) => waitFor(`batch ${batchId}`, () => apiJson(`/api/scenarios/batch/${batchId}`), (b) => !['running', 'pending'].includes(b.status));
const batchCount = async () => (await apiJson(`/api/scenarios/batch/list?project_id=${projectId}`)).length;

/** What holds the focus: its test id, role name or text, and whether it is the bare body. */
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.getAttribute('data-testid') || el.textContent.trim().slice(0, 60);
  });

async function toastsGone() {
  await page.mouse.move(110, 650);
  await page.waitForFunction(() => document.querySelectorAll('.mantine-Notification-root').length === 0, null, { timeout: 60_000 });
}

/** Screenshots at 1000×700 and 1440×900, light and dark, the page grown to its content; ends at 1000×700 in light. */
async function shots(name) {
  await toastsGone();
  for (const [width, height] of [
    [1000, 700],
    [1440, 900],
  ]) {
    for (const mode of ['light', 'dark']) {
      await page.setViewportSize({ width, height });
      await setTheme(page, mode);
      await page.waitForTimeout(400);
      const overflow = await page.evaluate(() => {
        const main = document.getElementById('main-content');
        return main ? main.scrollHeight - main.clientHeight : 0;
      });
      await page.setViewportSize({ width, height: Math.min(3200, height + overflow) });
      await page.waitForTimeout(300);
      await page.screenshot({ path: await artifactPath(`fresh-views-${name}-${width}-${mode}.png`) });
    }
  }
  await page.setViewportSize({ width: 1000, height: 700 });
  await setTheme(page, 'light');
}

before(async () => {
  if (skip) return;
  modelDir = join(await makeTempDir('tolvane-e2e-salmon-'), 'Salmon_HBV');
  await cp(salmon, modelDir, { recursive: true });
  session = await startSession();
  ({ page, api } = session);
  page.setDefaultTimeout(60_000);
  await apiJson('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: realRaven }) });
  projectId = (await post('/api/projects/open-folder', { path: modelDir })).id;
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(session.tolvane.url);
  assert.equal((await runProject()).status, 'completed');
});

after(async () => {
  await session?.close();
  if (modelDir) await removeDir(resolve(modelDir, '..'));
});

describe('views read the model as it is after a write', { skip }, () => {
  let calibrationId;
  let applied;

  /** The sensitivity launcher's nominal RAINSNOW_TEMP, opened from the run menu without a reload. */
  async function launcherNominal() {
    await page.getByRole('button', { name: 'More ways to run' }).click();
    await page.getByRole('menuitem', { name: /Sensitivity…/ }).click();
    const dialog = page.getByTestId('run-launcher');
    await dialog.getByText(/^Re-runs Raven while perturbing parameters, scored against /).waitFor({ timeout: 30_000 });
    await dialog.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
    const value = Number(await dialog.getByTestId('sensitivity-ranges').getByRole('textbox', { name: 'RAINSNOW_TEMP Nominal' }).inputValue());
    // Escape asks only when the opening made a choice (RAINSNOW_TEMP may start ticked).
    await page.keyboard.press('Escape');
    const ask = page.getByRole('dialog', { name: 'Close without starting?' });
    await Promise.race([ask.waitFor(), dialog.waitFor({ state: 'detached' })]);
    if (await ask.count()) await ask.getByRole('button', { name: 'Discard choices' }).click();
    await dialog.waitFor({ state: 'detached' });
    return value;
  }

  test('a calibration applied from the page refreshes the parameters the sensitivity launcher starts from', async () => {
    const started = await post('/api/calibration/start', {
      project_id: projectId,
      algorithm: 'DDS',
      max_iterations: 15,
      parameters: [{ name: 'RAINSNOW_TEMP', min_value: 1, max_value: 2 }],
    });
    calibrationId = started.calibration_id;
    const end = await waitFor('the calibration', () => apiJson(`/api/calibration/${calibrationId}/status`), (s) => !['starting', 'running', 'stopping'].includes(s.status));
    assert.equal(end.status, 'completed');
    await page.goto(at(`/calibration?session=${calibrationId}`));
    const best = page.getByTestId('calibration-best-parameters');
    await best.getByText(/^Not written until you confirm/).waitFor();
    // Read once before the write: the parameter list is then in the page's cache.
    assert.ok(Math.abs((await launcherNominal()) - 0.05984519) < 1e-6, 'the launcher starts from the model’s value');

    await best.getByRole('button', { name: /Review (and accept|anyway)/ }).click();
    await page.getByTestId('calibration-preview').getByRole('button', { name: 'Confirm apply to project RVP' }).click();
    await page.getByText('Accepted calibrated parameters').waitFor();
    const rvp = await readFile(join(modelDir, 'raven-hbv-salmon.rvp'), 'utf8');
    applied = Number(/:GlobalParameter\s+RAINSNOW_TEMP\s+(\S+)/.exec(rvp)[1]);
    assert.ok(applied >= 1 && applied <= 2, `the model holds the calibrated value (${applied})`);
    const after = await launcherNominal();
    assert.ok(Math.abs(after - applied) < 1e-4, `the launcher offers ${after}, the model holds ${applied}`);
  });

  test('the report panel says the last run is older than the model files and runs first', async () => {
    await page.goto(at('/results/reports'));
    const note = page.getByTestId('report-stale-run');
    await note.getByText(/^(\S+, )*(\S+ and )?\S+ (was|were) saved at .+, after the last run started at .+: a report now shows the results, fit and water balance of the earlier files/).waitFor({ timeout: 30_000 });
    assert.match(await note.textContent(), /raven-hbv-salmon\.rvp/, 'the calibrated .rvp is named');
    await shots('report-stale');
    await note.getByRole('button', { name: 'Run first' }).click();
    await note.waitFor({ state: 'detached', timeout: RUN_TIMEOUT });
    const runs = await apiJson(`/api/execution?project_id=${projectId}`).catch(() => null);
    if (Array.isArray(runs)) assert.equal(runs[0]?.status ?? 'completed', 'completed');
  });
});

describe('the builder says what it saves, and Combine takes it', { skip }, () => {
  const list = () => scenarioList(page);

  test('a calibrated set with a multiplier of one of its values is explained, saved and combined as the product', async () => {
    const calibrated = Number(/:GlobalParameter\s+RAINSNOW_TEMP\s+(\S+)/.exec(await readFile(join(modelDir, 'raven-hbv-salmon.rvp'), 'utf8'))[1]);
    await post('/api/scenarios/create', { name: 'Warm +1', scenario_type: 'climate_change', parameters: { temperature_delta: 1 }, base_project_id: projectId });
    await page.goto(at('/scenarios'));
    await list().waitFor();
    const dialog = await openNewScenario(page);
    await chooseType(page, dialog, 'Parameters');
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Calibrated x1.1');
    await dialog.getByRole('combobox', { name: 'Calibrated parameters' }).click();
    await page.getByRole('option', { name: /^DDS/ }).first().click();
    const changes = dialog.getByRole('list', { name: 'Parameter changes' });
    await changes.getByRole('checkbox', { name: 'RAINSNOW_TEMP', exact: true }).check();
    await dialog.getByTestId('scaled-calibrated').getByText(/^The calibrated \S+ is written first, then multiplied: \S+ × 1\.1 = \S+\. Combining this scenario keeps that product\.$/).waitFor();
    await shots('builder-calibrated-scaled');
    await dialog.getByRole('button', { name: 'Save scenario' }).click();
    await dialog.waitFor({ state: 'detached' });

    const rowOf = (name) => list().getByRole('listitem', { name, exact: true });
    await rowOf('Calibrated x1.1').getByRole('checkbox', { name: 'Select Calibrated x1.1' }).check();
    await rowOf('Warm +1').getByRole('checkbox', { name: 'Select Warm +1' }).check();
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Combine' }).click();
    const combine = page.getByRole('dialog', { name: 'Combine scenarios' });
    await combine.waitFor();
    await combine.getByRole('textbox', { name: 'Name' }).fill('Calibrated, warmer');
    await combine.getByRole('textbox', { name: 'Name' }).press('Enter');
    await page.locator('.mantine-Notification-root', { hasText: 'Combined scenario created' }).first().waitFor();
    const scenarios = await apiJson(`/api/scenarios/list?project_id=${projectId}`);
    const combined = (Array.isArray(scenarios) ? scenarios : scenarios.scenarios).find((x) => x.name === 'Calibrated, warmer');
    assert.ok(combined, 'the combined scenario is stored');
    assert.ok(Math.abs(combined.parameters.parameter_values.RAINSNOW_TEMP - calibrated * 1.1) < 1e-6, JSON.stringify(combined.parameters));
    assert.equal(combined.parameters.parameter_changes?.RAINSNOW_TEMP, undefined);
  });

  test('the warming form and the stress surface say what the normals switch does to PET under PET_FROMMONTHLY', async () => {
    const dialog = await openNewScenario(page);
    const note = dialog.getByTestId('pet-switch-note');
    await note.getByText(/^This model takes PET from monthly normals \(PET_FROMMONTHLY\).* With the normals shifted too, warming leaves that gap and so PET about as they were/).waitFor();
    await dialog.getByRole('switch', { name: 'Shift them too' }).uncheck({ force: true });
    await note.getByText(/With the normals left as they are, warming widens that gap: PET rises with the temperature\.$/).waitFor();
    await shots('builder-pet-note');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Close without saving?' }).getByRole('button', { name: 'Discard changes' }).click();
    await dialog.waitFor({ state: 'detached' });

    const stress = await post('/api/scenarios/create', {
      name: 'Warming grid',
      scenario_type: 'climate_change',
      parameters: { stress_grid: { temperature_deltas: [0, 2], precipitation_factors: [1, 1.1] } },
      base_project_id: projectId,
    });
    await page.goto(at(`/scenarios?tab=stress&stress=${stress.stress_group}`));
    await page.getByTestId('stress-pet-note').getByText(/^This model takes PET from monthly normals \(PET_FROMMONTHLY\).* With the normals shifted too/).waitFor({ timeout: 60_000 });
  });
});

describe('the comparison of runs of different periods', { skip }, () => {
  let baseline;
  let decadeText;

  before(async () => {
    if (skip) return;
    ids.decade = (await post('/api/scenarios/create', { name: 'Decade', scenario_type: 'inputs', parameters: { period_start: '1995-01-01', period_end: '2004-12-31' }, base_project_id: projectId })).id;
    ids.faster = (await post('/api/scenarios/create', { name: 'Faster melt', scenario_type: 'parameters', parameters: { parameter_changes: { RAINSNOW_TEMP: 1.1 }, parameter_mode: 'multiplier' }, base_project_id: projectId })).id;
    ids.slower = (await post('/api/scenarios/create', { name: 'Slower melt', scenario_type: 'parameters', parameters: { parameter_changes: { RAINSNOW_TEMP: 0.9 }, parameter_mode: 'multiplier' }, base_project_id: projectId })).id;
    const batch = await post('/api/scenarios/batch/create', { name: 'Periods', scenario_ids: [ids.decade, ids.faster, ids.slower], max_concurrent: 2 });
    assert.equal((await batchEnded(batch.batch_id)).status, 'complete');
    const compared = await post(`/api/scenarios/compare?scenario_ids%5B%5D=${ids.decade}`, {});
    baseline = compared.baseline.period;
    assert.ok(baseline.start < '1995-01-01' && baseline.end > '2004-12-31', JSON.stringify(baseline));
    const decade = compared.scenarios[0].period;
    // Named by the last day simulated, the one the scenario asked for, not the stamp after it.
    assert.deepEqual([decade.start, decade.last_day], ['1995-01-01', '2004-12-31'], JSON.stringify(decade));
    decadeText = `${decade.start} to ${decade.last_day}`;
  });

  test('each run is named with its period; the period run’s differences are marked as another period’s', async () => {
    await page.goto(at(`/scenarios?compare=${[ids.decade, ids.faster, ids.slower].join(',')}`));
    const table = page.getByTestId('comparison-table');
    await table.waitFor({ timeout: 60_000 });
    const decade = table.getByTestId('comparison-row').filter({ hasText: 'Decade' });
    await decade.getByTestId('run-period').getByText(`${decadeText} · other period`).waitFor();
    const whole = `${baseline.start} to ${baseline.last_day}`;
    await table.getByTestId('comparison-row').filter({ hasText: 'Faster melt' }).getByTestId('run-period').getByText(whole, { exact: true }).waitFor();
    assert.ok((await decade.locator('td[data-other-period]').count()) > 0, 'its scores are marked');
    await table.getByTestId('other-period-note-fit').getByText(/^“Decade” is scored over another period than /).waitFor();

    const flows = page.getByTestId('flow-table');
    await flows.locator('thead').getByText(whole, { exact: true }).first().waitFor();
    const marked = await flows.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.children[2]?.hasAttribute('data-other-period')));
    assert.ok(marked.some(Boolean), 'the period run’s flow changes are marked');
    const unmarked = await flows.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.children[3]?.hasAttribute('data-other-period')));
    assert.ok(!unmarked.some(Boolean), 'a run of the baseline’s period is not marked');
    await flows.getByTestId('other-period-note-flows').getByText(/^“Decade” ran over another period than the baseline/).waitFor();

    const chart = page.getByTestId('compare-chart');
    await chart.getByText(`Decade (${decadeText})`, { exact: true }).first().waitFor({ timeout: 30_000 });
    await chart.getByText(`Faster melt (${whole})`, { exact: true }).first().waitFor();
    await shots('compare-periods');
  });

  test('the chart table runs over every run’s dates with the observed flow, the period run first', async () => {
    const details = page.getByTestId('compare-chart-table');
    await details.locator('summary').click();
    const rows = await details.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent.trim())));
    assert.ok(rows.length > 100, `${rows.length} rows`);
    const dates = rows.map((r) => r[0].slice(0, 10));
    assert.ok(dates[0] < '1995-01-01' && dates.at(-1) > '2004-12-31', `the table runs from ${dates[0]} to ${dates.at(-1)}`);
    assert.ok(rows.some((r) => r[0] < '1990' && /\d/.test(r[1])), 'the observed flow is listed before the period run’s start');
    // The period run has nothing outside its period; inside, a run never shows "—": a value or "·".
    for (const r of rows) {
      const inDecade = r[0].slice(0, 10) >= '1995-01-01' && r[0].slice(0, 10) <= '2005-01-01';
      if (!inDecade) assert.equal(r[2], '', `${r[0]}: the period run has no value outside its period`);
      for (const cell of r.slice(inDecade ? 2 : 3)) assert.notEqual(cell, '—', `${r[0]}: ${r.join(' | ')}`);
    }
  });

  test('three runs of one period have a value or "·" in every row', async () => {
    await page.goto(at(`/scenarios?compare=${[ids.faster, ids.slower].join(',')}`));
    const details = page.getByTestId('compare-chart-table');
    await details.waitFor({ timeout: 60_000 });
    await details.locator('summary').click();
    const rows = await details.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent.trim())));
    const dashes = rows.filter((r) => r.slice(2).includes('—'));
    assert.deepEqual(dashes.slice(0, 3), [], `${dashes.length} of ${rows.length} rows show "—"`);
    const valued = rows.filter((r) => r.slice(2).every((c) => /\d/.test(c)));
    assert.ok(valued.length > 0, 'rows at shared dates show both runs');
  });
});

describe('keys start nothing unasked, and focus comes back', { skip }, () => {
  test('Enter in the New-batch picker and name picks and types only; the button starts the batch and keeps the focus', async () => {
    await page.goto(at('/scenarios?tab=batches'));
    const form = page.getByTestId('new-batch');
    const picker = form.getByTestId('scenario-picker');
    await picker.waitFor();
    const before = await batchCount();
    await picker.click();
    await picker.fill('Faster');
    await page.getByRole('option', { name: 'Faster melt' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await form.getByText('Faster melt', { exact: true }).waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await form.getByRole('textbox', { name: 'Name' }).fill('Typed name');
    await page.keyboard.press('Enter');
    await until(1500);
    assert.equal(await batchCount(), before, 'no batch was started by Enter');

    await form.getByRole('button', { name: 'Run batch' }).click();
    await page.getByText('Follow it under Batches.', { exact: false }).first().waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Run batch');
    assert.equal(await batchCount(), before + 1);
    const batches = await apiJson(`/api/scenarios/batch/list?project_id=${projectId}`);
    await batchEnded(batches.find((b) => b.name === 'Typed name').batch_id);
  });

  test('the list’s selection reaches the New-batch form, and the views’ tabs stay in the first screen', async () => {
    // A list longer than the window.
    const extras = [];
    for (let i = 1; i <= 8; i += 1) extras.push((await post('/api/scenarios/create', { name: `Extra ${i}`, scenario_type: 'climate_change', parameters: { temperature_delta: i / 2 }, base_project_id: projectId })).id);
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(at('/scenarios?tab=batches'));
    const list = page.getByTestId('scenario-list');
    await list.getByRole('checkbox', { name: 'Select Slower melt', exact: true }).check();
    await page.getByTestId('new-batch').getByText('Slower melt', { exact: true }).waitFor();
    const tabs = await page.getByRole('tablist', { name: 'Scenario views' }).boundingBox();
    assert.ok(tabs.y + tabs.height <= 700, `the tabs end at ${tabs.y + tabs.height} px of 700`);
    await shots('batches-selection');
    for (const id of extras) await apiJson(`/api/scenarios/${id}`, { method: 'DELETE' });
  });

  test('a delete confirmation opens on the safe choice; Escape gives the focus back, and after the delete it stays in the list', async () => {
    const scratch = await post('/api/scenarios/create', { name: 'Scratch', scenario_type: 'parameters', parameters: { parameter_changes: { RAINSNOW_TEMP: 1.2 }, parameter_mode: 'multiplier' }, base_project_id: projectId });
    await page.goto(at('/scenarios?tab=batches'));
    const remove = page.getByRole('button', { name: 'Delete Scratch' });
    await remove.click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Delete “Scratch”?').waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Cancel');
    assert.equal(await dialog.getByRole('button', { name: 'Close dialog', exact: true }).count(), 1, 'the × has a name');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Delete Scratch');

    await remove.click();
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await remove.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body, null, { timeout: 10_000 });
    assert.notEqual(await focused(), 'body');
    assert.equal((await api(`/api/scenarios/${scratch.id}`)).status, 404);
  });
});

describe('reports and exports', { skip }, () => {
  test('the report list stands above the preview at 1000 and 1440 px, where the page is too narrow for the preview\'s tables beside it, and beside it at 1920 px; Generate scrolls the new file into view and keeps the focus', async () => {
    await page.goto(at('/results/reports'));
    const panel = page.getByTestId('report-panel');
    await panel.getByTestId('report-sections').getByRole('checkbox', { name: 'Project and model' }).waitFor({ timeout: 60_000 });
    const boxes = async () => [await page.getByTestId('report-files').boundingBox(), await page.getByTestId('report-preview').boundingBox()];
    let [files, preview] = await boxes();
    assert.ok(files.y < preview.y, `at 1000 px the list (y ${files.y}) is above the preview (y ${preview.y})`);
    await page.setViewportSize({ width: 1440, height: 900 });
    [files, preview] = await boxes();
    assert.ok(files.y < preview.y, `at 1440 px the list (y ${files.y}) is above the preview (y ${preview.y})`);
    await page.setViewportSize({ width: 1920, height: 1080 });
    [files, preview] = await boxes();
    assert.ok(files.x + files.width <= preview.x + 1, 'at 1920 px the list is beside the preview');
    await page.setViewportSize({ width: 1000, height: 700 });

    await panel.locator('label', { hasText: /^Markdown$/ }).click();
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/reporting/generate', { timeout: RUN_TIMEOUT });
    await panel.getByRole('button', { name: 'Generate' }).click();
    const name = (await (await answered).json()).filename;
    const row = page.locator(`[data-testid="report-file"][data-filename="${name}"]`);
    await row.waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Generate');
    await page.waitForTimeout(800);
    const box = await row.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 700, `the new file is in view (y ${box.y})`);
    await shots('report-list');

    await toastsGone();
    await row.getByRole('button', { name: `Delete ${name}` }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete', exact: true }).click();
    await row.waitFor({ state: 'detached', timeout: 30_000 });
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body, null, { timeout: 10_000 });
  });

  const darkPixels = async (bytes) => (await pngFacts(page, bytes)).dark;

  async function exportPng(menu) {
    await menu.click();
    const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: /PNG image/ }).click()]);
    return readFile(await file.path());
  }

  test('a hydrograph exported from the dark theme keeps its observed series, as from the light theme', async () => {
    await page.goto(at('/results'));
    await page.getByTestId('hydrograph-chart').waitFor({ timeout: 60_000 });
    await page.waitForTimeout(800);
    const light = await darkPixels(await exportPng(page.getByTestId('export-menu')));
    await setTheme(page, 'dark');
    await page.waitForTimeout(800);
    const dark = await darkPixels(await exportPng(page.getByTestId('export-menu')));
    await setTheme(page, 'light');
    assert.ok(light > 1000, `${light} dark pixels in the light export`);
    assert.ok(Math.abs(dark - light) <= light * 0.05, `${dark} dark pixels from the dark theme against ${light} from the light one`);
  });
});

describe('the theme', { skip }, () => {
  test('the theme chosen with the title bar’s button is kept in the stored preferences, and a reload keeps it', async () => {
    await apiJson('/api/settings/preferences', { method: 'PUT', headers: json, body: JSON.stringify({ theme: 'system' }) });
    await page.goto(at('/run'));
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.getByTestId('workspace-title').waitFor({ timeout: 30_000 });
    const shown = await page.evaluate(() => (document.documentElement.classList.contains('dark') ? 'dark' : 'light'));
    const other = shown === 'dark' ? 'light' : 'dark';
    await setTheme(page, other);
    await waitFor('the stored theme', async () => (await apiJson('/api/settings')).preferences.theme, (t) => t === other, 40);
    // The page's own storage is gone at the next start (another port): the stored preference holds.
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.waitForFunction((m) => document.documentElement.classList.contains(m), other);
    await page.getByTestId('workspace-title').waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: /^Switch to (light|dark) theme$/ }).first().waitFor();
    await setTheme(page, 'light');
  });
});

test('no page error was thrown', { skip }, () => {
  assert.deepEqual(session.pageErrors, []);
});
