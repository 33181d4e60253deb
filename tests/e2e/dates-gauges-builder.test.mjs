// A hydrologist's pass with the real Raven, in Chromium against `tolvane --serve`: the fit
// page of a model with two gauges names the gauge its scatter and period scores are of and
// lets the user pick the other; the scenario builder asks before Escape throws typed values
// away and saves no scenario that changes nothing; with the date format set to DD/MM/YYYY,
// every period reads its last simulated day in that format (compare headers and table, the
// spread, the scenario list, batches, the builder's date fields); a run older than two saved
// model files names both, and when each happened. Skips where the fixtures or Raven are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { openNewScenario, scenarioBuilder, scenarioList } from './support/scenarios.mjs';
import { artifactPath, makeTempDir, removeDir, repoRoot, setTheme, startSession } from './support/tolvane.mjs';

const shared = process.env.TOLVANE_SHARED_DIR || join(repoRoot, '..', 'shared');
const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(shared, 'fixtures');
const salmon = join(fixtures, 'raven-models', 'Salmon_HBV');
const nith = join(fixtures, 'raven-models', 'Nith');
const realRaven = resolve(shared, 'engines/raven/Raven');
const skip = !existsSync(join(salmon, 'raven-hbv-salmon.rvi')) || !existsSync(join(nith, 'Nith.rvi'))
  ? `the shared fixtures are absent (${fixtures})`
  : !existsSync(realRaven)
    ? `the real Raven is absent (${realRaven})`
    : false;

const json = { 'Content-Type': 'application/json' };
const until = (ms) => new Promise((done) => setTimeout(done, ms));

let session;
let page;
let api;
let tempDir;
const projects = {};

const apiJson = async (path, init) => {
  const answer = await api(path, init);
  assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.status === 204 ? null : answer.json();
};
const post = (path, body) => apiJson(path, { method: 'POST', headers: json, body: JSON.stringify(body) });
const at = (projectId, path) => `${session.tolvane.origin}/project/${projectId}${path}`;

async function waitFor(what, read, done, tries = 720) {
  for (let i = 0; i < tries; i += 1) {
    const value = await read();
    if (done(value)) return value;
    await until(250);
  }
  throw new Error(`${what} did not end`);
}

const runProject = async (projectId) => {
  const started = await post('/api/execution', { project_id: projectId });
  return waitFor('the run', () => apiJson(`/api/execution/${started.execution_id}`), (r) => ['completed', 'failed', 'cancelled'].includes(r.status));
};
const batchEnded = (batchId) => waitFor(`batch ${batchId}`, () => apiJson(`/api/scenarios/batch/${batchId}`), (b) => !['running', 'pending'].includes(b.status));

async function openModel(source, name) {
  const dir = join(tempDir, name);
  await cp(source, dir, { recursive: true });
  const id = (await post('/api/projects/open-folder', { path: dir })).id;
  assert.equal((await runProject(id)).status, 'completed', `${name} runs`);
  return id;
}

async function toastsGone() {
  await page.mouse.move(110, 650);
  await page.waitForFunction(() => document.querySelectorAll('.mantine-Notification-root').length === 0, null, { timeout: 60_000 });
}

/** Screenshots at 1000×700 and 1440×900, light and dark, the page grown to its content; ends at 1000×700 in light. */
async function shots(name, { grow = true } = {}) {
  await toastsGone();
  for (const [width, height] of [
    [1000, 700],
    [1440, 900],
  ]) {
    for (const mode of ['light', 'dark']) {
      await page.setViewportSize({ width, height });
      await setTheme(page, mode);
      await page.waitForTimeout(400);
      const overflow = grow
        ? await page.evaluate(() => {
            const main = document.getElementById('main-content');
            return main ? main.scrollHeight - main.clientHeight : 0;
          })
        : 0;
      await page.setViewportSize({ width, height: Math.min(3200, height + overflow) });
      await page.waitForTimeout(300);
      await page.screenshot({ path: await artifactPath(`dates-gauges-builder-${name}-${width}-${mode}.png`) });
    }
  }
  await page.setViewportSize({ width: 1000, height: 700 });
  await setTheme(page, 'light');
}

/** "YYYY-MM-DD" as DD/MM/YYYY. */
const dmy = (day) => day.split('-').reverse().join('/');
/** The day `days` after a "YYYY-MM-DD" day. */
const plusDays = (day, days) => new Date(Date.parse(`${day}T00:00:00Z`) + days * 86_400_000).toISOString().slice(0, 10);

before(async () => {
  if (skip) return;
  tempDir = await makeTempDir('tolvane-e2e-dates-');
  session = await startSession();
  ({ page, api } = session);
  page.setDefaultTimeout(60_000);
  await apiJson('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: realRaven }) });
  await apiJson('/api/settings/preferences', { method: 'PUT', headers: json, body: JSON.stringify({ data_formats: { date_format: 'DD/MM/YYYY' } }) });
  projects.salmon = await openModel(salmon, 'Salmon_HBV');
  projects.nith = await openModel(nith, 'Nith');
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(session.tolvane.url);
});

after(async () => {
  await session?.close();
  if (tempDir) await removeDir(tempDir);
});

describe('the fit page of a model with two gauges', { skip }, () => {
  test('names the gauge of the scatter and the period scores, and scores the one the user picks', async () => {
    const projectId = projects.nith;
    const metrics = await apiJson(`/api/results/${projectId}/metrics`);
    const pairs = metrics.pair_metrics.filter((p) => p.available);
    assert.ok(pairs.length >= 2, `Nith scores two gauges: ${pairs.map((p) => p.label).join(', ')}`);
    const name = (p) => p.subbasin_name || (/^\d+$/.test(String(p.subbasin_id)) ? `Subbasin ${p.subbasin_id}` : String(p.subbasin_id));
    const nse = (p) => p.metrics.find((m) => m.name.toUpperCase().includes('NSE') && Number.isFinite(m.value)).value.toFixed(3);
    const first = pairs.find((p) => p.pair_id === metrics.default_pair_id) ?? pairs[0];
    const other = pairs.find((p) => p.pair_id !== first.pair_id);
    assert.notEqual(nse(first), nse(other), 'the two gauges score differently');

    await page.goto(at(projectId, '/results/fit'));
    const scatter = page.getByTestId('fit-scatter');
    const scores = page.getByTestId('scores-by-period');
    await scatter.getByText(`Observed vs simulated · ${name(first)}`, { exact: true }).waitFor({ timeout: 60_000 });
    await scores.getByText(`Scores by period · ${name(first)}`, { exact: true }).waitFor();
    const allDates = scores.getByRole('row').filter({ hasText: 'All dates' });
    await allDates.getByText(nse(first), { exact: true }).waitFor();
    await shots('fit-gauge');

    const picker = page.getByRole('combobox', { name: 'Gauge' });
    assert.equal(await picker.inputValue(), name(first));
    await picker.click();
    await page.getByRole('option', { name: name(other), exact: true }).click();
    await scatter.getByText(`Observed vs simulated · ${name(other)}`, { exact: true }).waitFor();
    await scores.getByText(`Scores by period · ${name(other)}`, { exact: true }).waitFor();
    await allDates.getByText(nse(other), { exact: true }).waitFor();
    // The choice is kept across a reload, as the page's other choices are.
    await page.reload();
    await scatter.getByText(`Observed vs simulated · ${name(other)}`, { exact: true }).waitFor({ timeout: 60_000 });

    // The hydrographs of both gauges: each observed series in the one neutral style.
    await page.goto(at(projectId, '/results'));
    await page.locator('#main-content canvas').first().waitFor({ timeout: 60_000 });
    await page.waitForTimeout(1000);
    await shots('hydrographs-two-gauges');
  });
});

describe('the gauge a calibration scores', { skip }, () => {
  test('is the one a sensitivity analysis set up after it scores, not the model\'s first', async () => {
    const projectId = projects.nith;
    const { pairs, default_pair_id: first } = await apiJson(`/api/calibration/projects/${projectId}/pairs`);
    const other = pairs.find((p) => p.available && p.pair_id !== first);
    assert.ok(other, 'Nith has a second gauge to pick');
    await page.goto(at(projectId, '/run'));
    await page.getByRole('button', { name: 'More ways to run' }).click();
    await page.getByRole('menuitem', { name: /Calibrate…/ }).click();
    const dialog = page.getByTestId('run-launcher');
    const pairPicker = dialog.getByRole('combobox', { name: 'Calibration pair' });
    const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    await pairPicker.click();
    await page.getByRole('option', { name: new RegExp(`^${escaped(other.label)}`) }).click();
    await dialog.getByRole('navigation', { name: 'Run' }).getByRole('button', { name: 'Sensitivity' }).click();
    const target = dialog.getByRole('combobox', { name: 'Target' });
    await target.waitFor();
    assert.match(await target.inputValue(), new RegExp(`^${escaped(other.label)}`));
    // A gauge picked is no choice to lose: Escape closes at once.
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});

describe('the scenario builder keeps what is typed', { skip }, () => {
  const saved = async () => (await apiJson(`/api/scenarios/list?project_id=${projects.salmon}`)).length;

  test('Enter on "New or run" lands on its first item, and Enter there opens the builder', async () => {
    await page.goto(at(projects.salmon, '/scenarios'));
    await scenarioList(page).waitFor();
    await page.getByRole('button', { name: 'Refresh', exact: true }).focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'New or run');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem', null, { timeout: 5000 });
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'New scenario…');
    await page.keyboard.press('Enter');
    await scenarioBuilder(page).waitFor();
    await page.keyboard.press('Escape');
    await scenarioBuilder(page).waitFor({ state: 'detached' });
  });

  test('Escape asks before throwing typed values away, and a scenario that changes nothing is not saved', async () => {
    await page.goto(at(projects.salmon, '/scenarios'));
    await scenarioList(page).waitFor();
    const before = await saved();

    // Nothing typed: Escape closes without a question.
    let dialog = await openNewScenario(page);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    dialog = await openNewScenario(page);
    const name = dialog.getByRole('textbox', { name: 'Name' });
    await name.fill('Nothing at all');
    // Enter in the name of a +0 °C, ×1 scenario saves nothing, and says why.
    await name.press('Enter');
    const problems = dialog.getByTestId('builder-problems');
    await problems.getByText('This scenario changes nothing: set a temperature, precipitation or evaporation change.').waitFor();
    // Brought into view at 1000×700, where the form is taller than the dialog.
    await page.waitForFunction((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }, await problems.elementHandle());
    assert.equal(await saved(), before, 'no scenario was saved');
    await shots('builder-changes-nothing', { grow: false });

    // Typed values: Escape asks, and keeping them keeps them.
    await dialog.getByRole('textbox', { name: 'Temperature change (°C)' }).fill('2');
    await page.keyboard.press('Escape');
    const ask = page.getByRole('dialog', { name: 'Close without saving?' });
    await ask.waitFor();
    await shots('builder-close-ask', { grow: false });
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await scenarioBuilder(page).count(), 1, 'the builder stays open');
    assert.equal(await name.inputValue(), 'Nothing at all');
    assert.equal(await dialog.getByRole('textbox', { name: 'Temperature change (°C)' }).inputValue(), '2');

    // Cancel asks as Escape does; discarding closes and saves nothing.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await ask.getByRole('button', { name: 'Discard changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await saved(), before, 'nothing was saved');
  });
});

describe('dates one way, in the user’s date format', { skip }, () => {
  const ids = {};
  let baseline;

  before(async () => {
    if (skip) return;
    const projectId = projects.salmon;
    ids.decade = (await post('/api/scenarios/create', { name: 'Decade', scenario_type: 'inputs', parameters: { period_start: '1995-01-01', period_end: '2004-12-31' }, base_project_id: projectId })).id;
    ids.warm = (await post('/api/scenarios/create', { name: 'Warm', scenario_type: 'climate_change', parameters: { temperature_delta: 1 }, base_project_id: projectId })).id;
    const batch = await post('/api/scenarios/batch/create', { name: 'Dated', scenario_ids: [ids.decade, ids.warm], max_concurrent: 2 });
    assert.equal((await batchEnded(batch.batch_id)).status, 'complete');
    // Salmon_HBV starts 1954-01-01 and runs 20819 days: its last day is the 20819th.
    baseline = { start: '1954-01-01', last: plusDays('1954-01-01', 20818) };
  });

  test('the comparison names each run by its first and last simulated day', async () => {
    await page.goto(at(projects.salmon, `/scenarios?compare=${[ids.decade, ids.warm].join(',')}`));
    const table = page.getByTestId('comparison-table');
    await table.waitFor({ timeout: 60_000 });
    const decade = `${dmy('1995-01-01')} to ${dmy('2004-12-31')}`;
    const whole = `${dmy(baseline.start)} to ${dmy(baseline.last)}`;
    await table.getByTestId('comparison-row').filter({ hasText: 'Decade' }).getByTestId('run-period').getByText(`${decade} · other period`).waitFor();
    await table.getByTestId('comparison-row').filter({ hasText: 'Warm' }).getByTestId('run-period').getByText(whole, { exact: true }).waitFor();
    await page.getByTestId('flow-table').getByTestId('run-period').first().getByText(whole, { exact: true }).waitFor();
    // The hydrograph's table names the runs as its legend does, and dates its rows alike.
    const text = await page.locator('#main-content').textContent();
    assert.doesNotMatch(text, /\b\d{4}-\d{2}-\d{2}\b/, 'no day is written year first');
    assert.doesNotMatch(text, /to 01\/01\/2005/, 'no period ends on the day after it');
    await shots('compare-periods');
  });

  test('the spread, the scenario list, the batches and the builder’s date fields follow the format', async () => {
    await page.goto(at(projects.salmon, `/scenarios?tab=spread&compare=${[ids.decade, ids.warm].join(',')}`));
    const summary = page.getByTestId('spread-summary');
    await summary.waitFor({ timeout: 60_000 });
    assert.match(await summary.textContent(), new RegExp(`^2 runs, [\\d,]+ steps, ${dmy('1995-01-01')} to ${dmy('2004-12-31')}\\.$`));
    const note = await page.getByTestId('spread-period-note').textContent();
    assert.ok(note.includes(`Decade: ${dmy('1995-01-01')} to ${dmy('2004-12-31')}`), note);
    assert.ok(note.includes(`Warm: ${dmy(baseline.start)} to ${dmy(baseline.last)}`), note);
    await shots('spread-periods');

    await page.goto(at(projects.salmon, '/scenarios'));
    const row = scenarioList(page).getByRole('listitem', { name: 'Decade', exact: true });
    await row.getByTestId('scenario-summary').getByText(`Period ${dmy('1995-01-01')} to ${dmy('2004-12-31')}`, { exact: true }).waitFor({ timeout: 30_000 });

    await page.goto(at(projects.salmon, '/scenarios?tab=batches'));
    const progress = page.getByTestId('batch-progress-text').first();
    await progress.waitFor({ timeout: 30_000 });
    assert.match(await progress.textContent(), /started \d{2}\/\d{2}\/\d{4} \d{2}:\d{2}/);
    await shots('batches-started');

    await page.goto(at(projects.salmon, '/scenarios'));
    await row.getByRole('button', { name: 'Edit Decade' }).click();
    const editor = scenarioBuilder(page);
    const firstDay = editor.getByRole('textbox', { name: 'First day' });
    assert.equal(await firstDay.inputValue(), dmy('1995-01-01'));
    assert.equal(await editor.getByRole('textbox', { name: 'Last day' }).inputValue(), dmy('2004-12-31'));
    // A day typed in the format is read in it: 02/03/1996 is the second of March.
    await firstDay.fill('02/03/1996');
    await editor.getByRole('button', { name: 'Save changes' }).click();
    await editor.waitFor({ state: 'detached' });
    const stored = (await apiJson(`/api/scenarios/list?project_id=${projects.salmon}`)).find((s) => s.name === 'Decade');
    assert.equal(stored.parameters.period_start, '1996-03-02');
  });
});

describe('a run older than the model files', { skip }, () => {
  test('the Run page and the report panel name every file saved since, and both times', async () => {
    const projectId = projects.salmon;
    assert.equal((await runProject(projectId)).status, 'completed');
    await until(1100);
    for (const name of ['raven-hbv-salmon.rvp', 'raven-hbv-salmon.rvt']) {
      const route = `/api/models/${projectId}/files/${name}`;
      const { content } = await apiJson(route);
      await post(route, { content: `${content}\n# edited\n` });
    }
    const saidBoth = /^raven-hbv-salmon\.rvp and raven-hbv-salmon\.rvt were saved at (\d{2}:\d{2}), after the last run started at (\d{2}:\d{2}): /;
    await page.goto(at(projectId, '/run'));
    const results = page.getByTestId('stale-results');
    await results.getByText(saidBoth).waitFor({ timeout: 30_000 });
    const [, savedAt, ranAt] = saidBoth.exec(await results.textContent());
    assert.ok(savedAt >= ranAt, `saved ${savedAt}, ran ${ranAt}`);
    await shots('run-stale');

    await page.goto(at(projectId, '/results/reports'));
    const report = page.getByTestId('report-stale-run');
    await report.getByText(saidBoth).waitFor({ timeout: 30_000 });
    assert.match(await report.textContent(), /: a report now shows the results, fit and water balance of the earlier files/);
    await shots('report-stale');
  });
});

describe('the report list beside the preview', { skip }, () => {
  test('at 1440×900 with both side panels open, every file keeps its Download and Delete whole, and tabbing keeps its name in view', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(at(projects.salmon, '/results/reports'));
    const panel = page.getByTestId('report-panel');
    await panel.getByTestId('report-sections').getByRole('checkbox', { name: 'Project and model' }).waitFor({ timeout: 60_000 });
    await panel.locator('label', { hasText: /^Markdown$/ }).click();
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/reporting/generate', { timeout: 180_000 });
    await panel.getByRole('button', { name: 'Generate' }).click();
    const name = (await (await answered).json()).filename;
    const row = page.locator(`[data-testid="report-file"][data-filename="${name}"]`);
    await row.waitFor({ timeout: 30_000 });
    await toastsGone();
    const list = await page.getByTestId('report-files').boundingBox();
    for (const label of ['Download', 'Delete']) {
      const button = row.getByRole('button', { name: `${label} ${name}` });
      const box = await button.boundingBox();
      assert.ok(box.x >= list.x && box.x + box.width <= list.x + list.width + 0.5, `${label} lies inside the list (${JSON.stringify(box)} in ${JSON.stringify(list)})`);
      assert.ok(await button.evaluate((el) => [...el.querySelectorAll('span')].every((s) => s.scrollWidth <= s.clientWidth + 1)), `${label} is not cut`);
      assert.equal((await button.textContent()).trim(), label);
    }
    await row.getByRole('button', { name: `Download ${name}` }).focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Delete ${name}`);
    const shown = await row.getByText(name, { exact: true }).boundingBox();
    assert.ok(shown.x >= list.x - 0.5 && shown.x + shown.width <= list.x + list.width + 0.5, 'the file name stays in view');
    await shots('report-list');
  });
});

describe('a model whose period and data disagree', { skip }, () => {
  test('the Run page says which dates disagree, and says Raven ran anyway only of a forced run', async () => {
    const projectId = await openModel(salmon, 'Salmon_early');
    const route = `/api/models/${projectId}/files/raven-hbv-salmon.rvi`;
    const { content } = await apiJson(route);
    await post(route, { content: content.replace(/:StartDate\s+1954-01-01/, ':StartDate             1953-06-01') });
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(at(projectId, '/run'));
    const banner = page.getByTestId('period-mismatch');
    await banner.getByText('The model’s period and its data disagree', { exact: true }).waitFor({ timeout: 30_000 });
    await banner.getByTestId('period-mismatch-issue').getByText(/^Simulation starts before forcing data \(01\/06\/1953 00:00:00 vs 01\/01\/1954\)\.$/).waitFor();
    assert.equal(await banner.getByText(/Raven ran anyway/).count(), 0, 'no run was forced');
    await shots('period-mismatch');
  });
});

describe('the launchers’ parameter tables', { skip }, () => {
  test('name each parameter’s unit in calibration and sensitivity', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(at(projects.salmon, '/run'));
    for (const [menu, table, words] of [
      [/Calibrate…/, 'calibration-bounds', 'RAINSNOW_TEMP'],
      [/Sensitivity…/, 'sensitivity-ranges', 'RAINSNOW_TEMP'],
    ]) {
      await page.getByRole('button', { name: 'More ways to run' }).click();
      await page.getByRole('menuitem', { name: menu }).click();
      const dialog = page.getByTestId('run-launcher');
      await dialog.getByRole('checkbox', { name: words, exact: true }).check();
      // The list to pick from gives each range its unit too.
      await dialog.locator('.parameter-picker-row', { has: page.getByRole('checkbox', { name: 'MELT_FACTOR', exact: true }) }).getByTestId('parameter-range').getByText(/ mm\/d\/K$/).waitFor();
      await dialog.getByTestId(table).getByText(/^°C\b/).first().waitFor({ timeout: 30_000 });
      await shots(`launcher-units-${table}`, { grow: false });
      await page.keyboard.press('Escape');
      // A parameter ticked beyond the launcher's first pick is a choice to ask about.
      await page.getByRole('dialog', { name: 'Close without starting?' }).getByRole('button', { name: 'Discard choices' }).click();
      await dialog.waitFor({ state: 'detached' });
    }
  });
});
