// The Statistics view in Chromium against `tolvane --serve` over a throw-away store: pasted
// values on a project without output, GLUE and the trajectory of a stored calibration, and
// the project data of a project whose output folder holds a copy of the Salmon_HBV run
// (frequency, trends, bootstrap intervals, prediction bands and the performance summary).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, repoRoot, startSession } from './support/tolvane.mjs';

const fixturesDir = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const salmonOutput = join(fixturesDir, 'raven-output', 'Salmon_HBV');
const SERIES_ROUTE = 'GET /api/projects/{project_id}/analysis-series';

let session;
let storeDir;
let tolvane;
let page;
let pageErrors = [];
let api;

before(async () => {
  session = await startSession();
  ({ storeDir, tolvane, page, pageErrors, api } = session);
  // The printed address hands the page its token, kept for the session.
  await page.goto(tolvane.url);
  await page.getByRole('heading', { name: 'Projects' }).waitFor();
});

after(async () => {
  await session?.close();
});

async function createProject(name) {
  const answer = await api('/api/projects', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name }) });
  assert.ok(answer.ok, await answer.clone().text());
  return answer.json();
}

const statisticsPage = (projectId, query) => `${tolvane.origin}/project/${projectId}/statistics${query ? `?${query}` : ''}`;

/** The whole view: the page grows to the height of its scrolling centre for the picture. */
async function shot(name) {
  await page.waitForTimeout(400);
  const overflow = await page.evaluate(() => {
    const main = document.getElementById('main-content');
    return main ? main.scrollHeight - main.clientHeight : 0;
  });
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: viewport.width, height: Math.min(4000, viewport.height + overflow) });
  await page.waitForTimeout(400);
  await page.screenshot({ path: await artifactPath(name) });
  await page.setViewportSize(viewport);
}

/** Panels visited earlier stay mounted but hidden: only the shown one counts. */
const shown = (testId) => page.locator(`[data-testid="${testId}"]:visible`);
const results = () => shown('analysis-results');

async function analyze() {
  await shown('statistics-view').getByRole('button', { name: 'Analyze', exact: true }).click();
  await results().waitFor({ timeout: 60_000 });
}

/** Waits for a chart to draw a text; a chart that never does is named with the texts it drew. */
async function chartShows(chart, text) {
  try {
    await chart.getByText(text).waitFor({ timeout: 30_000 });
  } catch (error) {
    const drawn = await chart.locator('text').allTextContents().catch(() => []);
    const count = await chart.count();
    throw new Error(`${count ? `the chart drew ${JSON.stringify(drawn)}` : 'no chart was shown'}, not "${text}"`, { cause: error });
  }
}

/** The value shown under a figure's label. */
async function figure(label) {
  const card = results().getByTestId('figure').filter({ has: page.getByText(label, { exact: true }) });
  return (await card.locator('p').nth(1).textContent()).trim();
}

const TAB_IDS = {
  Frequency: 'frequency',
  Trends: 'trends',
  Uncertainty: 'uncertainty',
  GLUE: 'glue',
  Prediction: 'prediction',
  Parameters: 'parameter',
  Performance: 'performance',
  Descriptive: 'descriptive',
};

/** Opens a tab and waits until its panel, not the one before, is the one shown. */
async function openTab(label) {
  await page.getByRole('tab', { name: label, exact: true }).click();
  await page.waitForURL(new RegExp(`[?&]tab=${TAB_IDS[label]}(&|$)`));
  await shown(`panel-${TAB_IDS[label]}`).waitFor();
}

describe('pasted values on a project without run output', () => {
  let projectId;
  // 30 yearly values rising by 2 with a small wobble, so every analysis has something to find.
  const values = Array.from({ length: 30 }, (_, i) => 100 + 2 * i + (i % 3));
  const pasted = `${values.slice(0, 10).join(', ')}\n${values.slice(10).join(' ')}, not-a-number,,`;

  before(async () => {
    ({ id: projectId } = await createProject('Pasted values'));
  });

  test('an analysis that needs project data says so, and the paste field feeds the others', async () => {
    await page.goto(statisticsPage(projectId, 'source=custom&tab=glue'));
    await page.getByTestId('readiness').getByText('GLUE requires project data. Switch to Project data or choose a different analysis.').waitFor();
    await page.getByRole('tab', { name: 'Descriptive', exact: true }).click();
    await page.getByTestId('readiness').getByText('Paste at least one valid numeric value.').waitFor();
    await page.getByRole('textbox', { name: 'Pasted values' }).fill(pasted);
    await page.getByTestId('analysis-description').getByText('30 pasted values · Mean, spread, skew, and histogram for any numeric series.').waitFor();
    assert.equal(await page.getByTestId('readiness').count(), 0);
    const stored = await page.evaluate((id) => sessionStorage.getItem(`statistics_custom_${id}`), projectId);
    assert.equal(stored, pasted);
  });

  test('descriptive statistics of the pasted values', async () => {
    await analyze();
    assert.equal(await figure('Count'), '30');
    const mean = values.reduce((a, b) => a + b, 0) / values.length;
    assert.equal(Number(await figure('Mean')), mean);
    assert.equal(await figure('Min'), '100');
    await results().getByTestId('distribution-chart').locator('svg').waitFor();
    await shot('statistics-descriptive-pasted.png');
  });

  test('trends of the pasted values: tested as given, one a year', async () => {
    await openTab('Trends');
    assert.equal(await page.getByRole('combobox', { name: 'Test on' }).isDisabled(), false, 'pasted values are dated one a year');
    await analyze();
    const summary = await results().getByTestId('trend-summary').textContent();
    assert.match(summary, /^Sen's slope: 2\.000 per time step — a significant trend at α = 0\.05 \(30 values\)\.$/);
    await results().getByText('The values are already one per year, so they were tested as given.', { exact: false }).waitFor();
    await results().getByTestId('trend-test-mann_kendall').locator('.mantine-Badge-label', { hasText: /^Significant$/ }).waitFor();
    await results().getByTestId('trend-test-pettitt').waitFor();
    const chart = results().getByTestId('trend-chart');
    await chart.getByText("Sen's trend").waitFor();
  });

  test('a bootstrap interval of the pasted values\' mean', async () => {
    await openTab('Uncertainty');
    // Without a pair only the single-series bootstrap is offered.
    assert.equal(await page.getByRole('combobox', { name: 'Uncertainty mode' }).count(), 0);
    await analyze();
    const card = results().getByTestId('interval-card');
    await card.getByText('Estimate (95% CI) confidence interval').waitFor();
    const [lower, estimate, upper] = await Promise.all(
      ['Lower', 'Estimate', 'Upper'].map(async (label) => Number(await card.getByText(label, { exact: true }).locator('xpath=following-sibling::p').textContent())),
    );
    assert.ok(lower < estimate && estimate < upper, `${lower} < ${estimate} < ${upper}`);
    await results().getByTestId('bootstrap-chart').locator('svg').waitFor();
    await results().getByText('moving blocks of 15 consecutive values').waitFor();
  });

  test('flood frequency of the pasted values, with a fitted curve and its table', async () => {
    await openTab('Frequency');
    await analyze();
    const chart = results().getByTestId('return-level-chart');
    await chart.getByText('Return period (years)').waitFor();
    await chart.getByText('Extremes', { exact: true }).waitFor();
    const table = results().getByTestId('return-period-table');
    assert.deepEqual(await table.locator('tbody tr td:first-child').allTextContents(), ['2 years', '5 years', '10 years', '25 years', '50 years', '100 years *']);
    await results().getByText('* Beyond twice the record length: an extrapolation.').waitFor();
    await results().getByTestId('fits-table').getByText('Used').waitFor();
  });

  test('peaks over threshold without a threshold cannot run, and the preview says why', async () => {
    await page.getByRole('combobox', { name: 'Method', exact: true }).click();
    await page.getByRole('option', { name: 'Peaks over threshold' }).click();
    assert.ok(await page.getByRole('button', { name: 'Analyze', exact: true }).isDisabled());
    await shown('panel-hint').getByText('Need at least 3 numeric values. For peaks-over-threshold, set a flow threshold.').waitFor();
    await page.getByRole('button', { name: 'Preview peaks' }).click();
    await shown('analysis-error').getByText('Set a flow threshold before previewing peaks-over-threshold.').waitFor();
    await page.getByLabel('Threshold').fill('150');
    await page.getByRole('button', { name: 'Preview peaks' }).click();
    await results().getByText(/^Peaks preview \(\d+\)$/).waitFor();
    assert.equal(await shown('analysis-error').count(), 0);
    // Back to annual maxima for the other tests and the stored preferences.
    await page.getByRole('combobox', { name: 'Method', exact: true }).click();
    await page.getByRole('option', { name: 'Annual maximum' }).click();
  });

  test('the display preferences are stored, and reset', async () => {
    await page.getByRole('button', { name: 'Display' }).click();
    await page.getByRole('menuitem', { name: 'Tall' }).click();
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('raven-statistics-prefs') ?? 'null'));
    assert.equal((await stored()).chartHeight, 340);
    assert.equal((await stored()).inputMode, 'custom');
    await page.reload();
    await page.getByTestId('analysis-title').getByText('Frequency analysis').waitFor();
    await page.getByRole('button', { name: 'Display' }).click();
    await page.getByRole('menuitem', { name: 'Reset defaults' }).click();
    assert.equal((await stored()).chartHeight, 280);
  });
});

/** A finished calibration of two parameters with 20 evaluations, as the calibration stores it. */
function storedCalibration(projectId, calibrationId) {
  const at = (i) => new Date(Date.UTC(2024, 2, 15, 12, i)).toISOString();
  const history = Array.from({ length: 20 }, (_, i) => {
    const beta = 1 + i * 0.2;
    const nse = 0.3 + i * 0.02;
    return {
      iteration: i + 1,
      objective_value: nse,
      score: nse,
      best_objective: nse,
      improved: true,
      parameters: { HBV_BETA: beta, HBV_FC: 300 - i * 5 },
      metrics: { NSE: nse, KGE: nse - 0.05, RMSE: 40 - i, PBIAS: 10 - i },
      error: null,
      at: at(i),
    };
  });
  return {
    calibration_id: calibrationId,
    project_id: projectId,
    status: 'completed',
    algorithm: 'DDS',
    objective_function: 'NSE',
    engine: 'builtin',
    current_iteration: 20,
    max_iterations: 20,
    best_objective: 0.68,
    best_parameters: history[19].parameters,
    parameters: [
      { name: 'HBV_BETA', lower: 1, upper: 6 },
      { name: 'HBV_FC', lower: 100, upper: 400 },
    ],
    history,
    parameters_applied: false,
    failed_evaluations: 0,
    created_at: at(0),
    updated_at: at(20),
  };
}

describe('a stored calibration on a project without run output', () => {
  let projectId;
  const calibrationId = 'e2e-calibration-1';

  before(async () => {
    ({ id: projectId } = await createProject('Calibrated'));
    const calibrations = join(storeDir, 'registry', projectId, 'calibrations');
    await mkdir(calibrations, { recursive: true });
    await writeFile(join(calibrations, `${calibrationId}.json`), JSON.stringify(storedCalibration(projectId, calibrationId)));
  });

  test('GLUE and the trajectory of a stored calibration', async () => {
    await page.goto(statisticsPage(projectId, `tab=glue&source=project&calibrationId=${calibrationId}`));
    await analyze();
    await results().getByText('Calibration ensemble').waitFor();
    const list = results().locator('.result-list').first();
    await list.getByText('N total').waitFor();
    assert.equal(await list.locator('tr', { hasText: 'N total' }).locator('td').textContent(), '20');
    assert.equal(await list.locator('tr', { hasText: 'N behavioral' }).locator('td').textContent(), '2');
    assert.deepEqual(await results().getByTestId('parameter-ranges').locator('tbody tr td:first-child').allTextContents(), ['HBV_BETA', 'HBV_FC']);
    await results().getByTestId('likelihood-chart').locator('svg').waitFor();
    await shot('statistics-glue.png');

    await openTab('Parameters');
    await analyze();
    await results().getByText('Values the search visited, not a posterior').waitFor();
    await results().getByTestId('correlation-chart').getByText('HBV_BETA').first().waitFor();
    await shot('statistics-parameter.png');
  });

});

describe('project data of the Salmon_HBV run', () => {
  let projectId;
  let skip = false;

  before(async () => {
    if (!existsSync(join(salmonOutput, 'Hydrographs.csv'))) {
      skip = `the shared fixtures are absent (${salmonOutput})`;
      return;
    }
    const project = await createProject('Salmon River');
    projectId = project.id;
    const output = join(project.workspace_path, 'output');
    await mkdir(output, { recursive: true });
    for (const name of await readdir(salmonOutput)) await copyFile(join(salmonOutput, name), join(output, name));
    const series = await api(`/api/projects/${projectId}/analysis-series`);
    assert.equal(series.status, 200, `${SERIES_ROUTE} answered ${series.status}`);
  });

  const projectTest = (name, body) => test(name, async (t) => (skip ? t.skip(skip) : body()));

  /** The peak the extremes table gives a year. */
  async function extremeOf(year) {
    const rows = await results()
      .getByTestId('extremes-table')
      .locator('tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())));
    const row = rows.find((cells) => cells[1].startsWith(String(year)));
    assert.ok(row, `no extreme of ${year} among ${rows.map((r) => r[1]).join(', ')}`);
    return row[2];
  }

  projectTest('the first observed/simulated pair is chosen, and frequency analysis reads its observed record', async () => {
    // The pasted-value tests above left "custom" as the stored input mode.
    await page.goto(statisticsPage(projectId, 'tab=frequency&source=project'));
    await page.getByTestId('analysis-description').getByText('hbv (observed) [m3/s] · Flood return levels', { exact: false }).waitFor({ timeout: 30_000 });
    const choice = page.getByTestId('series-choice');
    assert.equal(await choice.getByRole('radio', { name: 'Observed' }).isChecked(), true);
    await analyze();
    // The gauge's own annual maxima, not the model's (80.796 and 453.344).
    assert.equal(await extremeOf(1954), '253.000');
    assert.equal(await extremeOf(1967), '281.000');
    await results().getByTestId('analysed-series').getByText('hbv (observed) [m3/s]').waitFor();
    const chart = results().getByTestId('return-level-chart');
    await chart.getByText('Extremes of hbv (observed) [m3/s]').waitFor();
    const download = page.waitForEvent('download');
    await results().getByRole('button', { name: 'JSON' }).click();
    const saved = await download;
    assert.equal(saved.suggestedFilename(), 'frequency-analysis-hbv-observed-m3-s.json');
    const body = JSON.parse(await readFile(await saved.path(), 'utf8'));
    assert.equal(body.series, 'hbv (observed) [m3/s]');
    await chart.getByText('Return period (years)').waitFor();
    // The level axis carries the series' unit.
    await chart.getByText('Return level (m3/s)', { exact: true }).waitFor();
    await chart.getByText('90% interval').waitFor();
    const rows = await results().getByTestId('return-period-table').locator('tbody tr').allTextContents();
    assert.equal(rows.length, 6);
    assert.match(rows[0], /^2 years/);
    const headers = await results().getByTestId('return-period-table').locator('thead th').allTextContents();
    assert.deepEqual(headers, ['Return period', 'Return level', '90% interval', 'From the record', 'Annual chance']);
    await results().getByText(/^Showing the first 40 of \d+\.$/).waitFor();
    await shot('statistics-frequency.png');
  });

  projectTest('the simulation is analysed when asked for, and named as such', async () => {
    await page.getByTestId('series-choice').getByText('Simulated', { exact: true }).click();
    await page.waitForURL(/[?&]series=simulated(&|$)/);
    await page.getByTestId('analysis-description').getByText('hbv [m3/s] · Flood return levels', { exact: false }).waitFor();
    await analyze();
    assert.equal(await extremeOf(1954), '80.796');
    assert.equal(await extremeOf(1967), '453.344');
    await results().getByTestId('return-level-chart').getByText('Extremes of hbv [m3/s]').waitFor();
    // A fit analysis reads both series of the pair, and says so.
    await openTab('Performance');
    assert.equal(await page.getByTestId('series-choice').getByRole('radio', { name: 'Both' }).isChecked(), true);
    await page.getByTestId('analysis-description').getByText('hbv (observed) [m3/s] vs hbv [m3/s]', { exact: false }).waitFor();
    await openTab('Frequency');
    assert.equal(await page.getByTestId('series-choice').getByRole('radio', { name: 'Simulated' }).isChecked(), true);
    await page.getByTestId('series-choice').getByText('Observed', { exact: true }).click();
    await page.waitForURL(/[?&]series=observed(&|$)/);
  });

  projectTest('trends of the annual means of the observed flow', async () => {
    await openTab('Trends');
    // The series choice of the test before has to reach the panel before it is run.
    await page.getByTestId('analysis-description').getByText('hbv (observed) [m3/s] · ', { exact: false }).waitFor({ timeout: 30_000 });
    await analyze();
    assert.match(await results().getByTestId('trend-summary').textContent(), /^Sen's slope: \S+ m3\/s per year — (a|no) significant trend at α = 0\.05 \(\d+ annual mean values\)\.$/);
    for (const test of ['mann_kendall', 'sens_slope', 'pettitt']) await results().getByTestId(`trend-test-${test}`).waitFor();
    await chartShows(results().getByTestId('trend-chart'), 'Annual mean of hbv (observed) [m3/s]');
    await shot('statistics-trends.png');
  });

  projectTest('a tab chosen before the view has caught up with the series chosen just before keeps that series', async () => {
    await openTab('Frequency');
    await page.getByTestId('series-choice').getByText('Simulated', { exact: true }).click();
    await page.waitForURL(/[?&]series=simulated(&|$)/);
    // Until the view shows it, a click on Observed meets a radio still checked and changes nothing.
    await page.waitForFunction(() => {
      const label = [...document.querySelectorAll('[data-testid="series-choice"] label')].find((l) => l.textContent.trim() === 'Simulated');
      return label && document.getElementById(label.htmlFor)?.checked;
    });
    // Both clicks within one task: the address has changed when the second comes, but the
    // view has not yet rendered the first, which the router does in a later task.
    const clicked = await page.evaluate(async () => {
      const observed = [...document.querySelectorAll('[data-testid="series-choice"] label')].find((l) => l.textContent.trim() === 'Observed');
      const trends = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === 'Trends');
      observed.click();
      for (let i = 0; i < 1000 && !location.search.includes('series=observed'); i++) await Promise.resolve();
      if (!location.search.includes('series=observed')) return 'the address had not changed within the task';
      trends.click();
      return 'both';
    });
    assert.equal(clicked, 'both');
    await page.waitForURL(/[?&]tab=trends(&|$)/);
    assert.match(page.url(), /[?&]series=observed(&|$)/);
    await page.getByTestId('analysis-description').getByText('hbv (observed) [m3/s] · ', { exact: false }).waitFor();
  });

  projectTest('a bootstrap interval of the pair\'s NSE', async () => {
    await openTab('Uncertainty');
    await analyze();
    const card = results().getByTestId('interval-card');
    await card.getByText('NSE (95% CI) confidence interval').waitFor();
    const read = async (label) => Number(await card.getByText(label, { exact: true }).locator('xpath=following-sibling::p').textContent());
    const [lower, estimate, upper] = [await read('Lower'), await read('Estimate'), await read('Upper')];
    assert.ok(lower <= estimate && estimate <= upper, `${lower} <= ${estimate} <= ${upper}`);
    assert.ok(estimate > 0 && estimate < 1, `NSE ${estimate}`);
    await results().getByText('moving blocks of 30 consecutive values').waitFor();
    await shot('statistics-uncertainty.png');
  });

  projectTest('the performance panel scores the pair and draws it against itself', async () => {
    await openTab('Performance');
    await shown('panel-hint').getByText('Recomputed from the selected pair.', { exact: false }).waitFor();
    await analyze();
    for (const metric of ['NSE', 'KGE', 'RMSE', 'PBIAS', 'R2', 'Correlation']) assert.match(await figure(metric), /^-?\d+\.\d{4}$/);
    const nse = Number(await figure('NSE'));
    assert.ok(nse > 0 && nse < 1, `NSE ${nse}`);
    await results().getByTestId('performance-scatter').locator('canvas').first().waitFor();
    await shot('statistics-performance.png');
  });

  projectTest('prediction bands and how often the observations fall inside', async () => {
    await openTab('Prediction');
    await analyze();
    await results().getByText('Model errors by flow class', { exact: true }).waitFor();
    const coverage = await results().getByTestId('coverage-table').locator('tr').allTextContents();
    assert.match(coverage[0], /^All flows \(target 90%\)\d+%$/);
    // Five classes for a long record, fewer here: most simulated flows are 0, so edges merge.
    assert.ok(coverage.length >= 3, coverage.join(' | '));
    assert.match(coverage[1], /^Simulated Up to /);
    await results().getByTestId('prediction-chart').getByText('0.9 band').waitFor();
    await shot('statistics-prediction.png');
  });

  projectTest('descriptive statistics of the observed flow', async () => {
    await openTab('Descriptive');
    await analyze();
    assert.match(await figure('Count'), /^\d{1,3}(,\d{3})+$/);
    await shot('statistics-descriptive.png');
  });

  projectTest('run=1 in the address runs the chosen analysis once, without a click', async () => {
    const posts = [];
    const count = (request) => request.method() === 'POST' && request.url().endsWith('/api/statistics/performance-summary') && posts.push(request.url());
    page.on('request', count);
    try {
      await page.goto(statisticsPage(projectId, 'tab=performance&source=project&run=1'));
      await results().waitFor({ timeout: 30_000 });
      await page.waitForTimeout(500);
      assert.equal(posts.length, 1);
    } finally {
      page.off('request', count);
    }
  });
});

test('no page error was thrown', () => {
  assert.deepEqual(pageErrors, []);
});
