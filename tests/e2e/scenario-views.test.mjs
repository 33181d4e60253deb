// The Scenarios page and the report panel in Chromium against `tolvane --serve` with the
// stand-in Raven: scenarios and a stress test made through the API, a batch started from the
// page that reaches "complete", a held batch cancelled from the page whose jobs turn
// "cancelled", the comparison of three scenarios (table, best performers, fit note, chart),
// the stress-test surface and the ensemble spread, and reports generated in each of the four
// formats from the Reports tab, one downloaded and one deleted.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, makeTempDir, removeDir, setTheme, standInRaven, startSession } from './support/tolvane.mjs';

const json = { 'Content-Type': 'application/json' };
const RUN_TIMEOUT = 180_000;

let session;
let tolvane;
let page;
let pageErrors = [];
let api;
let holdDir;
let hold;
let projectId;
const ids = {};

const apiJson = async (path, init) => {
  const answer = await api(path, init);
  assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.json();
};
const post = (path, body) => apiJson(path, { method: 'POST', headers: json, body: JSON.stringify(body) });
const at = (path) => `${tolvane.origin}/project/${projectId}${path}`;
const until = (ms) => new Promise((done) => setTimeout(done, ms));

/** Starts a project run and waits for its end. */
async function runProject() {
  const started = await post('/api/execution', { project_id: projectId });
  for (let i = 0; i < 720; i += 1) {
    const run = await apiJson(`/api/execution/${started.execution_id}`);
    if (['completed', 'failed', 'cancelled'].includes(run.status)) return run;
    await until(250);
  }
  throw new Error('the project run did not end');
}

async function batchOf(batchId) {
  return apiJson(`/api/scenarios/batch/${batchId}`);
}

/** Waits, by the batch routes, until the batch has ended. */
async function batchEnded(batchId) {
  for (let i = 0; i < 720; i += 1) {
    const batch = await batchOf(batchId);
    if (!['running', 'pending'].includes(batch.status)) return batch;
    await until(250);
  }
  throw new Error(`batch ${batchId} did not end`);
}

/**
 * Waits until the toasts have closed, with the pointer away from them (a toast under the
 * pointer stays open): they lie over the buttons at the right of the page.
 */
async function toastsGone() {
  await page.mouse.move(110, 650);
  await page.waitForFunction(() => document.querySelectorAll('.mantine-Notification-root').length === 0, null, { timeout: 60_000 });
}

/** A screenshot in the light and in the dark theme, the page grown to its content, ending in light. */
async function shots(name) {
  await toastsGone();
  for (const mode of ['light', 'dark']) {
    await setTheme(page, mode);
    await page.waitForTimeout(500);
    const overflow = await page.evaluate(() => {
      const main = document.getElementById('main-content');
      return main ? main.scrollHeight - main.clientHeight : 0;
    });
    await page.setViewportSize({ width: 1000, height: Math.min(3000, 700 + overflow) });
    await page.waitForTimeout(400);
    await page.screenshot({ path: await artifactPath(`${name}-${mode}.png`) });
    await page.setViewportSize({ width: 1000, height: 700 });
  }
  await setTheme(page, 'light');
}

/** Waits for a chart to draw a text; a chart that never does is named with the texts it drew. */
async function chartShows(chart, text) {
  try {
    await (text instanceof RegExp ? chart.getByText(text) : chart.getByText(text, { exact: true })).first().waitFor({ timeout: 30_000 });
  } catch (error) {
    const drawn = await chart.locator('text').allTextContents().catch(() => []);
    throw new Error(`the chart drew ${JSON.stringify(drawn)}, not "${text}"`, { cause: error });
  }
}

const batchItem = (name) => page.getByTestId('batch').filter({ has: page.getByText(name, { exact: true }) });

before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  // Runs go straight through while the release file exists, and wait after their first
  // progress line while it does not: that is how a batch is held long enough to cancel.
  holdDir = await makeTempDir('tolvane-e2e-hold-');
  hold = join(holdDir, 'release');
  await writeFile(hold, '');
  session = await startSession({ env: { STAND_IN_RAVEN_HOLD_UNTIL: hold } });
  ({ tolvane, page, pageErrors, api } = session);
  // The machine may be busy: every wait on the page gets a minute unless it says otherwise.
  page.setDefaultTimeout(60_000);
  await apiJson('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: standInRaven }) });
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(tolvane.url);
  await page.getByRole('button', { name: 'Try HBV example' }).click();
  await page.waitForURL(/\/project\/[^/]+\/config/);
  projectId = /\/project\/([^/]+)\//.exec(page.url())[1];
  // The baseline of the comparison and of the stress grid is the project's own latest run.
  assert.equal((await runProject()).status, 'completed');
  ids.warm = (await post('/api/scenarios/create', { name: 'Warmer', scenario_type: 'climate_change', parameters: { temperature_delta: 1.5 }, base_project_id: projectId })).id;
  ids.melt = (await post('/api/scenarios/create', { name: 'Faster melt', scenario_type: 'parameters', parameters: { parameter_changes: { MELT_FACTOR: 3.5 } }, base_project_id: projectId })).id;
  ids.slow = (await post('/api/scenarios/create', { name: 'Slower melt', scenario_type: 'parameters', parameters: { parameter_changes: { MELT_FACTOR: 2 } }, base_project_id: projectId })).id;
  ids.compared = [ids.warm, ids.melt, ids.slow].join(',');
  const stress = await post('/api/scenarios/create', {
    name: 'Climate grid',
    scenario_type: 'climate_change',
    parameters: { stress_grid: { temperature_deltas: [0, 2], precipitation_factors: [0.9, 1] } },
    base_project_id: projectId,
  });
  ids.group = stress.stress_group;
  ids.members = stress.ensemble_member_ids;
  assert.equal(ids.members.length, 3);
});

after(async () => {
  await session?.close();
  await removeDir(holdDir);
});

const viewTest = (name, body) => test(name, { timeout: 10 * 60_000 }, body);

describe('the Scenarios page', () => {
  viewTest('a batch started from the page runs its three scenarios to "complete"', async () => {
    await page.goto(at(`/scenarios?tab=batches&compare=${ids.compared}`));
    const form = page.getByTestId('new-batch');
    await form.getByText('Warmer', { exact: true }).waitFor();
    await form.getByText('Slower melt', { exact: true }).waitFor();
    await form.getByRole('textbox', { name: 'Name' }).fill('Three scenarios');
    await form.getByRole('button', { name: 'Run batch' }).click();
    await page.getByText('Follow it under Batches.', { exact: false }).waitFor();
    const item = batchItem('Three scenarios');
    await item.waitFor();
    // The page reads the list again every 5 s while the batch runs.
    await page.locator('[data-testid="batch"][data-status="complete"]').filter({ has: page.getByText('Three scenarios', { exact: true }) }).waitFor({ timeout: RUN_TIMEOUT });
    assert.deepEqual(await item.getByTestId('job').evaluateAll((rows) => rows.map((r) => r.dataset.status)), ['complete', 'complete', 'complete']);
    assert.match(await item.getByTestId('batch-progress-text').textContent(), /^3 of 3 finished/);
    await shots('scenarios-batches');
  });

  viewTest('a held batch is cancelled from the page, and its jobs turn "cancelled"', async () => {
    await rm(hold, { force: true });
    await rm(`${hold}.waiting`, { force: true });
    try {
      const batch = await post('/api/scenarios/batch/create', { name: 'Held grid', scenario_ids: ids.members, max_concurrent: 1 });
      await page.goto(at('/scenarios?tab=batches'));
      const item = batchItem('Held grid');
      await item.getByRole('button', { name: 'Cancel batch' }).waitFor({ timeout: 30_000 });
      // The first job's Raven is running and waits for the release file.
      for (let i = 0; i < 480 && !existsSync(`${hold}.waiting`); i += 1) await until(250);
      assert.ok(existsSync(`${hold}.waiting`), 'the held run never started');
      await item.getByRole('button', { name: 'Cancel batch' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Cancel “Held grid”?').waitFor();
      await dialog.getByRole('button', { name: 'Cancel batch' }).click();
      await page.locator('[data-testid="batch"][data-status="cancelled"]').filter({ has: page.getByText('Held grid', { exact: true }) }).waitFor({ timeout: RUN_TIMEOUT });
      assert.deepEqual(await item.getByTestId('job').evaluateAll((rows) => rows.map((r) => r.dataset.status)), ['cancelled', 'cancelled', 'cancelled']);
      assert.equal((await batchOf(batch.batch_id)).status, 'cancelled');
    } finally {
      await writeFile(hold, '');
    }
    // The grid's runs for the surface and the spread, through the API.
    const grid = await post('/api/scenarios/batch/create', { name: 'Grid runs', scenario_ids: ids.members, max_concurrent: 2 });
    assert.equal((await batchEnded(grid.batch_id)).status, 'complete');
  });

  viewTest('three scenarios compared: the table with its best performers, the fit note of the climate scenario and the hydrographs', async () => {
    await page.goto(at(`/scenarios?compare=${ids.compared}`));
    const table = page.getByTestId('comparison-table');
    await table.waitFor({ timeout: 60_000 });
    const rows = table.getByTestId('comparison-row');
    assert.equal(await rows.count(), 3);
    await rows.filter({ hasText: 'Warmer' }).getByTestId('fit-note').getByText('Fit scores are hidden: this scenario changes the climate', { exact: false }).waitFor();
    // The example model has observations: each metric has one best performer of the two melt scenarios.
    const nse = (await rows.filter({ hasText: 'Faster melt' }).locator('td').nth(1).textContent()).trim();
    assert.match(nse, /\d/, `the melt scenario is scored: ${nse}`);
    for (const metric of ['NSE', 'KGE', 'RMSE']) {
      const column = await table.locator('thead th').allTextContents().then((heads) => heads.indexOf(metric));
      const marked = await rows.evaluateAll((trs, c) => trs.filter((tr) => tr.children[c]?.querySelector('[data-testid="best-performer"]')).length, column);
      assert.equal(marked, 1, `${metric} has one best performer`);
    }
    await page.getByTestId('flow-table').getByText('Baseline (latest project run)').waitFor();
    const chart = page.getByTestId('compare-chart');
    // Each run is named with its period in the legend.
    for (const name of ['Warmer', 'Faster melt', 'Slower melt']) await chartShows(chart, new RegExp(`^${name} \\(\\d{4}-\\d{2}-\\d{2} to \\d{4}-\\d{2}-\\d{2}\\)$`));
    await page.getByTestId('compare-chart-table').locator('summary').click();
    assert.ok((await page.getByTestId('compare-chart-table').locator('tbody tr').count()) > 1);
    // Another metric is asked for, and shown.
    await page.getByTestId('compare-view').getByText('PBIAS', { exact: true }).click();
    await table.getByRole('columnheader', { name: 'PBIAS' }).waitFor();
    await shots('scenarios-compare');
  });

  viewTest('the stress-test surface, with the baseline cell and the same numbers in a table', async () => {
    await page.goto(at('/scenarios?tab=stress'));
    const row = page.getByTestId('stress-test').filter({ hasText: 'Climate grid' });
    await row.getByText('3 · 3 complete').waitFor({ timeout: 30_000 });
    await row.getByRole('button', { name: 'Surface of Climate grid' }).click();
    await page.waitForURL(new RegExp(`[?&]stress=${ids.group}(&|$)`));
    const table = page.getByTestId('stress-table');
    await table.waitFor({ timeout: 60_000 });
    assert.deepEqual(await table.locator('thead th').allTextContents(), ['Precipitation \\ Temperature', '0 °C', '+2 °C']);
    await table.locator('td[data-baseline]').getByText('Baseline').waitFor();
    const values = await table.locator('tbody td').allTextContents();
    assert.equal(values.length, 4);
    for (const value of values) assert.match(value, /\d/, `every cell has a value: ${values.join(' | ')}`);
    await chartShows(page.getByTestId('stress-chart'), 'Temperature change');
    // A reload keeps the stress test shown.
    await page.reload();
    await page.getByTestId('stress-table').waitFor({ timeout: 60_000 });
    await shots('scenarios-stress');
  });

  viewTest('the ensemble spread of the compared scenarios and of all scenarios', async () => {
    await page.goto(at(`/scenarios?tab=spread&compare=${ids.compared}`));
    const summary = page.getByTestId('spread-summary');
    await summary.waitFor({ timeout: 60_000 });
    assert.match(await summary.textContent(), /^3 runs, /);
    const chart = page.getByTestId('spread-chart');
    await chartShows(chart, 'Median');
    await chartShows(chart, '90% interval');
    await chartShows(chart, '50% interval');
    await page.getByTestId('spread-view').getByText('All scenarios', { exact: true }).click();
    await summary.getByText(/^6 runs, /).waitFor({ timeout: 60_000 });
    await shots('scenarios-spread');
  });
});

describe('the report panel', () => {
  const FORMATS = [
    ['PDF', 'pdf'],
    ['Word', 'docx'],
    ['PowerPoint', 'pptx'],
    ['Markdown', 'md'],
  ];

  const reportNames = async () => (await apiJson(`/api/reporting/list?project_id=${projectId}`)).reports.map((r) => r.filename);

  viewTest('a report in each format from the Reports tab, one downloaded and one deleted', async () => {
    await page.goto(at('/results/reports'));
    const panel = page.getByTestId('report-panel');
    const sections = panel.getByTestId('report-sections');
    await sections.getByRole('checkbox', { name: 'Project and model' }).waitFor({ timeout: 60_000 });
    await page.getByTestId('report-outline').getByRole('heading', { name: 'Project and model' }).waitFor({ timeout: 60_000 });
    await panel.getByRole('textbox', { name: 'Title' }).fill('Bow scenarios');
    await page.getByTestId('report-title').getByText('Bow scenarios').waitFor({ timeout: 30_000 });
    await shots('report-panel');

    for (const [label, extension] of FORMATS) {
      const before = await reportNames();
      await toastsGone();
      await panel.locator('label', { hasText: new RegExp(`^${label}$`) }).click();
      await panel.getByRole('button', { name: 'Generate' }).click();
      await page.locator(`[data-testid="report-file"][data-filename$=".${extension}"]`).first().waitFor({ timeout: RUN_TIMEOUT });
      const after = await reportNames();
      assert.equal(after.length, before.length + 1, `${label}: ${after.join(', ')}`);
      assert.match(after.find((name) => !before.includes(name)), new RegExp(`-bow-scenarios-[0-9a-f]{8}\\.${extension}$`));
    }

    const markdown = (await reportNames()).find((name) => name.endsWith('.md'));
    const row = page.locator(`[data-testid="report-file"][data-filename="${markdown}"]`);
    await toastsGone();
    const waiting = page.waitForEvent('download');
    await row.getByRole('button', { name: `Download ${markdown}` }).click();
    const download = await waiting;
    assert.equal(download.suggestedFilename(), markdown);
    const served = Buffer.from(await (await api(`/api/reporting/download/${encodeURIComponent(markdown)}`)).arrayBuffer());
    assert.ok(served.length > 0);
    assert.ok(Buffer.compare(await readFile(await download.path()), served) === 0, 'the downloaded bytes are the file’s');

    const word = (await reportNames()).find((name) => name.endsWith('.docx'));
    await toastsGone();
    await page.locator(`[data-testid="report-file"][data-filename="${word}"]`).getByRole('button', { name: `Delete ${word}` }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(`Delete ${word}?`).waitFor();
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await page.locator(`[data-testid="report-file"][data-filename="${word}"]`).waitFor({ state: 'detached', timeout: 30_000 });
    assert.ok(!(await reportNames()).includes(word));
    await shots('report-files');
  });
});

test('no page error was thrown', () => {
  assert.deepEqual(pageErrors, []);
});
