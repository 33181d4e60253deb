// The figures the Results page shows on hover, in Chromium against `tolvane --serve` over a
// copy of the Nith model and Raven's own output of it: every line of the hydrograph and of
// the storage panels says, at the hovered date, its own value of the run's CSV file; with the
// real Raven, Compare's tooltip holds the baseline and a scenario, each its own file's. Then the
// server stops under the open page: a view opened meanwhile says the server can't be reached,
// and Try again opens it once the server is back. Skips where the fixtures are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { resultsHelpers } from './support/results.mjs';
import { copyInto, repoRoot, startSession, startTolvane } from './support/tolvane.mjs';

const fixturesDir = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const nithOutput = join(fixturesDir, 'raven-output', 'Nith');
const nithModel = join(fixturesDir, 'raven-models', 'Nith');
const realRaven = join(repoRoot, '..', 'shared', 'engines', 'raven', 'Raven');
const skip = existsSync(join(nithOutput, 'run1_Hydrographs.csv')) && existsSync(join(nithModel, 'Nith.rvi')) ? false : `the shared fixtures are absent (${fixturesDir})`;

/** A CSV file of the run as the program serves it: each date's row by column name without its unit. */
function csvByDate(text) {
  const [header, ...rows] = text.trim().split(/\r?\n/);
  const names = header.split(',').map((h) => h.trim().replace(/\s*\[[^\]]*\]$/, ''));
  const byDate = new Map();
  for (const row of rows) {
    const cells = row.split(',');
    byDate.set(cells[1], Object.fromEntries(names.map((n, i) => [n, cells[i]])));
  }
  return byDate;
}

/** The tooltip's date and rows (name, the number it writes) where the pointer is over the chart, or null where it shows none. */
async function hoverAt(page, chart, fraction) {
  const box = await chart.boundingBox();
  await page.mouse.move(box.x + box.width * fraction, box.y + box.height * 0.5);
  const tip = chart.locator('.chart-tooltip-label');
  try {
    await tip.first().waitFor({ timeout: 5000 });
  } catch {
    return null;
  }
  return chart.evaluate((el) => {
    const label = el.querySelector('.chart-tooltip-label')?.textContent ?? '';
    const rows = [...el.querySelectorAll('.chart-tooltip-row')].map((r) => ({ name: r.children[1]?.textContent ?? '', value: r.querySelector('b')?.textContent ?? '' }));
    return { date: label.slice(0, 10), rows };
  });
}

/** Fails unless every row of the tooltip writes its own column's value of the file on that date (to the tooltip's four decimals). */
function assertRowsAreTheFiles(tip, file, what) {
  const row = file.get(tip.date);
  assert.ok(row, `${what}: the file has a row on ${tip.date}`);
  assert.ok(tip.rows.length >= 1, `${what}: the tooltip has rows`);
  for (const { name, value } of tip.rows) {
    assert.ok(name in row, `${what}: the file has a column ${name}`);
    const cell = row[name];
    if (cell === '' || cell === '---') assert.equal(value, 'no value', `${what} ${name} on ${tip.date}`);
    else assert.ok(Math.abs(Number.parseFloat(value) - Number(cell)) <= 0.5e-4 + 1e-9, `${what} ${name} on ${tip.date}: the file has ${cell}, the tooltip ${value}`);
  }
}

describe('the Results page of the Nith run', { skip }, () => {
  let session;
  let page;
  let projectId;
  let helpers;

  const served = async (name) => {
    const answer = await helpers.apiJson(`/api/results/${projectId}/files/${encodeURIComponent(name)}`);
    return csvByDate(answer.content);
  };

  before(async () => {
    session = await startSession();
    ({ page } = session);
    page.setDefaultTimeout(60_000);
    await page.setViewportSize({ width: 1000, height: 700 });
    helpers = resultsHelpers(session);
    const project = await helpers.createProject('Nith tooltips');
    projectId = project.id;
    await copyInto(nithOutput, join(project.workspace_path, 'output'));
    await copyInto(nithModel, join(project.workspace_path, 'input'));
    await page.goto(session.tolvane.url);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
  });

  after(async () => {
    await session?.close();
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('each line of the hydrograph says its own value of Hydrographs.csv at the hovered date', async () => {
    const file = await served('run1_Hydrographs.csv');
    await helpers.openHydrograph(projectId);
    const chart = page.getByTestId('hydrograph-chart');
    await helpers.chartReady(chart);
    let checked = 0;
    for (const fraction of [0.12, 0.25, 0.4, 0.55, 0.7, 0.85]) {
      const tip = await hoverAt(page, chart, fraction);
      if (!tip) continue;
      assert.ok(tip.rows.length >= 2, `observed and simulated on ${tip.date}: ${JSON.stringify(tip.rows)}`);
      assertRowsAreTheFiles(tip, file, 'hydrograph');
      checked += 1;
    }
    assert.ok(checked >= 4, `the tooltip showed on ${checked} of 6 dates`);
  });

  test('each store of the storage panels says its own value of WatershedStorage.csv at the hovered date', async () => {
    const file = await served('run1_WatershedStorage.csv');
    await helpers.chooseChart('Storage');
    const panel = page.getByTestId('storage-chart-0');
    await panel.waitFor();
    await page.waitForTimeout(500);
    let checked = 0;
    for (const fraction of [0.2, 0.45, 0.7]) {
      const tip = await hoverAt(page, panel, fraction);
      if (!tip) continue;
      assert.ok(tip.rows.length >= 2, `several stores on ${tip.date}: ${JSON.stringify(tip.rows)}`);
      assertRowsAreTheFiles(tip, file, 'storage');
      checked += 1;
    }
    assert.ok(checked >= 2, `the tooltip showed on ${checked} of 3 dates`);
  });

  test('Compare\'s tooltip holds the baseline and the scenario on every date, each its own run\'s value', { skip: existsSync(realRaven) ? false : `the real Raven is absent (${realRaven})` }, async () => {
    const json = { 'Content-Type': 'application/json' };
    const post = (path, body) => helpers.apiJson(path, { method: 'POST', headers: json, body: JSON.stringify(body) });
    const until = async (read, done) => {
      for (let i = 0; i < 1200; i += 1) {
        const value = await read();
        if (done(value)) return value;
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
      throw new Error('it did not end');
    };
    await helpers.apiJson('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: realRaven }) });
    const run = await post('/api/execution', { project_id: projectId });
    const ran = await until(() => helpers.apiJson(`/api/execution/${run.execution_id}`), (r) => ['completed', 'failed', 'cancelled'].includes(r.status));
    assert.equal(ran.status, 'completed');
    const scenario = await post('/api/scenarios/create', { name: 'Faster melt', scenario_type: 'parameters', parameters: { parameter_changes: { MELT_FACTOR: 3.5 } }, base_project_id: projectId });
    const batch = await post('/api/scenarios/batch/create', { name: 'Melt', scenario_ids: [scenario.id], max_concurrent: 1 });
    assert.equal((await until(() => helpers.apiJson(`/api/scenarios/batch/${batch.batch_id}`), (b) => !['running', 'pending'].includes(b.status))).status, 'complete');
    const compared = await post(`/api/scenarios/compare?scenario_ids=${scenario.id}`);
    // The gauge the runs are compared at heads its column of Hydrographs.csv with its name.
    const name = compared.gauge?.name;
    assert.ok(typeof name === 'string', `the comparison names its gauge: ${JSON.stringify(compared.gauge)}`);
    const baselineFile = await served('run1_Hydrographs.csv');
    const record = await helpers.apiJson(`/api/scenarios/${scenario.id}`);
    const scenarioFile = csvByDate(await readFile(join(record.last_output_path, 'run1_Hydrographs.csv'), 'utf8'));

    await page.goto(`${session.tolvane.origin}/project/${projectId}/scenarios?compare=${scenario.id}`);
    const chart = page.getByTestId('compare-chart');
    await chart.locator('svg, canvas').first().waitFor();
    await page.waitForTimeout(800);
    await chart.scrollIntoViewIfNeeded();
    let checked = 0;
    for (const fraction of [0.15, 0.3, 0.45, 0.6, 0.75, 0.9]) {
      const tip = await hoverAt(page, chart, fraction);
      if (!tip) continue;
      const rows = Object.fromEntries(tip.rows.map((r) => [r.name.replace(/\s*\(.*\)$/, ''), r.value]));
      assert.ok('Baseline' in rows && 'Faster melt' in rows, `both runs on ${tip.date}: ${JSON.stringify(tip.rows)}`);
      for (const [run, file] of [['Baseline', baselineFile], ['Faster melt', scenarioFile]]) {
        const cell = file.get(tip.date)?.[name];
        assert.ok(cell !== undefined, `${run}'s file has ${name} on ${tip.date}`);
        assert.ok(Math.abs(Number.parseFloat(rows[run]) - Number(cell)) <= 0.5e-4 + 1e-9, `${run} on ${tip.date}: the file has ${cell}, the tooltip ${rows[run]}`);
      }
      checked += 1;
    }
    assert.ok(checked >= 4, `the tooltip showed on ${checked} of 6 dates`);
  });

  test('a view opened while the server is stopped says it can’t be reached, and Try again opens it once the server is back', async () => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/config`);
    await page.getByTestId('workspace-title').waitFor();
    const { tolvane } = session;
    await tolvane.stop();
    // Opened from the palette: the view's code must now come from the stopped server.
    await page.keyboard.press('Control+k');
    await page.getByRole('textbox', { name: 'Command palette' }).fill('Results');
    await page.keyboard.press('Enter');
    const lost = page.getByRole('heading', { name: "Tolvane's server can't be reached" });
    await lost.waitFor();
    const again = await startTolvane({ storeDir: session.storeDir, again: tolvane });
    session.tolvane.stop = again.stop;
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByTestId('chart-type-menu').waitFor();
    assert.equal(await lost.count(), 0);
    // The page's styles came back with the view.
    const styled = await page.getByTestId('chart-card').evaluate((el) => getComputedStyle(el).display !== 'inline');
    assert.ok(styled, 'the results view is styled');
  });
});
