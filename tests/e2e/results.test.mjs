// The Results page in Chromium against `tolvane --serve` over a throw-away store: a project
// holding a copy of the Salmon_HBV run and its model (hydrograph, metrics, every analysis
// chart, series, dates, values, chart style, export and output files), a run of Salmon_GR4J
// that Raven refused (its diagnostics), a run with hydrograph output turned off, and a
// generated run of 100 years and 20 subbasins timed with the browser's performance marks.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { resultsHelpers } from './support/results.mjs';
import { artifactPath, copyInto, pngFacts, repoRoot, setTheme, standInRaven, startSession } from './support/tolvane.mjs';

const fixturesDir = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const salmonOutput = join(fixturesDir, 'raven-output', 'Salmon_HBV');
const salmonModel = join(fixturesDir, 'raven-models', 'Salmon_HBV');
const gr4jModel = join(fixturesDir, 'raven-models', 'Salmon_GR4J');
const brokenOutput = join(fixturesDir, 'raven-output', 'broken', 'B1_bad_evaporation');
const haveFixtures = existsSync(join(salmonOutput, 'Hydrographs.csv')) && existsSync(join(brokenOutput, 'Raven_errors.txt'));
const skipReason = haveFixtures ? false : `the shared fixtures are absent (${fixturesDir})`;

const PERIODS = [
  { name: 'CALIBRATION', start: '1955-01-01', end: '1979-12-31' },
  { name: 'VALIDATION', start: '1980-01-01', end: '2010-12-31' },
];

let session;
let tolvane;
let page;
let pageErrors = [];
let api;

let apiJson, createProject, resultsPage, chooseChart, openHydrograph, download, chartReady;

before(async () => {
  session = await startSession();
  ({ tolvane, page, pageErrors, api } = session);
  ({ apiJson, createProject, resultsPage, chooseChart, openHydrograph, download, chartReady } = resultsHelpers(session));
  await page.goto(tolvane.url);
  await page.getByRole('heading', { name: 'Projects' }).waitFor();
});

after(async () => {
  await session?.close();
});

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

/** The share of a canvas's pixels that something was drawn on. */
const drawnShare = (locator) =>
  locator.locator('canvas').first().evaluate((canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let drawn = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn += 1;
    return drawn / (data.length / 4);
  });


/** Drags across the middle of a chart, from one share of its width to another, once it is ready for it. */
async function dragAcross(locator, from, to) {
  await chartReady(locator);
  const box = await locator.locator('canvas').first().boundingBox();
  await page.mouse.move(box.x + box.width * from, box.y + box.height * 0.5);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to, box.y + box.height * 0.5, { steps: 6 });
  await page.mouse.up();
}

/** The simulated flows of the fixture's hydrograph file within a window of dates. */
async function fixtureFlows(min, max) {
  const [header, ...rows] = (await readFile(join(salmonOutput, 'Hydrographs.csv'), 'utf8')).trim().split('\n');
  const column = header.split(',').indexOf('hbv [m3/s]');
  return rows
    .map((row) => row.split(','))
    .filter((cells) => cells[1] >= min && cells[1] <= max)
    .map((cells) => Number(cells[column]))
    .filter(Number.isFinite);
}

describe('the Salmon_HBV run', { skip: skipReason }, () => {
  let projectId;

  before(async () => {
    const project = await createProject('Salmon River');
    projectId = project.id;
    await copyInto(salmonOutput, join(project.workspace_path, 'output'));
    const input = join(project.workspace_path, 'input');
    await copyInto(salmonModel, input);
    // Two evaluation periods, so that the view opens on the calibration window.
    const rvi = join(input, 'raven-hbv-salmon.rvi');
    const periods = PERIODS.map((p) => `:EvaluationPeriod ${p.name} ${p.start} ${p.end}`).join('\n');
    await writeFile(rvi, `${await readFile(rvi, 'utf8')}\n${periods}\n`);
    const declared = await apiJson(`/api/results/${projectId}/evaluation-periods`);
    assert.deepEqual(declared.periods, PERIODS);
  });

  test('the hydrograph shows the observed and simulated series on the calibration window, with its scores', async () => {
    await page.goto(resultsPage(projectId));
    const chart = page.getByTestId('hydrograph-chart');
    await chart.waitFor({ timeout: 30_000 });
    await page.getByTestId('show-menu').getByText('1 Jan 1955 – 31 Dec 1979').waitFor();
    const metrics = await apiJson(`/api/results/${projectId}/metrics?period=CALIBRATION`);
    const score = (name) => metrics.metrics.find((m) => m.name === name).value;
    const description = await page.getByTestId('chart-card-description').textContent();
    assert.equal(description, `hbv: NSE ${score('NSE').toFixed(3)} · KGE ${score('KGE').toFixed(3)} · PBIAS ${score('PBIAS').toFixed(1)}%`);
    assert.equal(await page.getByTestId('series-menu').textContent(), '2 series · m³/s');
    assert.ok((await drawnShare(chart)) > 0.01, 'the hydrograph canvas is drawn on');
    // Every day of the calibration window is charted, thinned for drawing.
    const rows = Number(await chart.getAttribute('data-source-rows'));
    assert.equal(rows, (await fixtureFlows('1955-01-01', '1979-12-31')).length);
    assert.ok(Number(await chart.getAttribute('data-rows')) <= 1500);

    // The vector export holds both series by name.
    await page.getByTestId('export-menu').click();
    const svg = await download(() => page.getByRole('menuitem', { name: /SVG image/ }).click());
    assert.equal(svg.name, 'hydrograph.svg');
    const text = svg.bytes.toString('utf8');
    assert.match(text, /^<svg[\s>]/);
    assert.ok(text.includes('>hbv<') && text.includes('>hbv (observed)<'), 'the legend names both series');
    await shot('results-page.png');
  });

  test('the series menu refuses a second unit without the second axis; the values menu transforms and marks a threshold', async () => {
    await openHydrograph(projectId);
    await page.getByTestId('series-menu').click();
    const precip = page.getByRole('checkbox', { name: 'precip [mm/day]' });
    assert.equal(await precip.isDisabled(), true);
    await precip.hover({ force: true });
    await page.getByText('Requires same unit (m³/s). Enable “Compare on dual axis” to add mm/d.').waitFor();
    await page.getByRole('switch', { name: 'Compare on dual axis' }).click({ force: true });
    await page.getByRole('checkbox', { name: 'precip [mm/day]' }).check({ force: true });
    await page.getByTestId('series-menu').getByText('3 series · m³/s + mm/d (dual axis)').waitFor();
    await page.getByRole('checkbox', { name: 'precip [mm/day]' }).uncheck({ force: true });
    await page.getByRole('switch', { name: 'Compare on dual axis' }).click({ force: true });
    await page.getByTestId('series-menu').getByText('2 series · m³/s').waitFor();
    await page.keyboard.press('Escape');

    await page.getByTestId('values-menu').click();
    await page.getByRole('radio', { name: /Rate of change/ }).check();
    await page.getByText('Not available for rate of change.').waitFor();
    assert.equal(await page.getByRole('switch', { name: 'Logarithmic scale' }).isDisabled(), true);
    await page.getByRole('radio', { name: /^Raw/ }).check();
    await page.getByRole('switch', { name: 'Threshold line' }).click({ force: true });
    await page.getByRole('textbox', { name: 'Threshold' }).fill('100');
    await page.keyboard.press('Escape');
    const flows = await fixtureFlows('1955-01-01', '1979-12-31');
    const share = (keep) => ((100 * flows.filter(keep).length) / flows.length).toFixed(1);
    await page.getByTestId('threshold-shares').getByText(`hbv · ${share((v) => v > 100)}% above · ${share((v) => v < 100)}% below threshold`).waitFor();
    await page.getByTestId('values-menu').click();
    await page.getByRole('switch', { name: 'Threshold line' }).click({ force: true });
    await page.keyboard.press('Escape');
  });

  test('dragging across the hydrograph zooms to those dates, a double click goes back to the period', async () => {
    const chart = page.getByTestId('hydrograph-chart');
    const show = page.getByTestId('show-menu');
    await show.getByText('1 Jan 1955 – 31 Dec 1979').waitFor();
    // A drag that lands while a late answer redraws the chart is lost with the old brush: drag again.
    const zoomed = () => page.waitForFunction(() => !document.querySelector('[data-testid="show-menu"]').textContent.includes('1 Jan 1955'), null, { timeout: 5_000 });
    for (let attempt = 1; ; attempt += 1) {
      await dragAcross(chart, 0.4, 0.5);
      try {
        await zoomed();
        break;
      } catch (error) {
        if (attempt === 4) throw error;
      }
    }
    const label = await show.textContent();
    assert.match(label, /^\d{1,2} \w{3}( \d{4})? – \d{1,2} \w{3} \d{4}$/);
    assert.ok(Number(await chart.getAttribute('data-source-rows')) < 9131 / 5, label);
    const box = await chart.locator('canvas').first().boundingBox();
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await show.getByText('1 Jan 1955 – 31 Dec 1979').waitFor();
    await show.click();
    await page.getByText('Whole run', { exact: true }).last().click();
    await show.getByText('Whole run').waitFor();
    assert.equal(Number(await chart.getAttribute('data-source-rows')), 20820);
  });

  test('each analysis chart draws', async () => {
    await openHydrograph(projectId);
    for (const [label, testId] of [
      ['Flow duration', 'fdc-chart'],
      ['Observed vs simulated', 'scatter-chart'],
      ['Residuals', 'residuals-chart'],
      ['Water balance', 'water-balance-chart'],
      ['Custom', 'custom-chart'],
    ]) {
      await chooseChart(label);
      const chart = page.getByTestId(testId);
      await chart.locator('canvas').first().waitFor({ timeout: 20_000 });
      await page.waitForTimeout(300);
      assert.ok((await drawnShare(chart)) > 0.01, `${label} is drawn on`);
    }
    await page.getByTestId('water-balance-chart').waitFor({ state: 'detached' });

    await chooseChart('Monthly');
    await page.getByTestId('monthly-chart').locator('svg').waitFor();
    assert.ok((await page.getByTestId('monthly-chart').locator('svg path').count()) >= 12, 'a bar for each month');
    const bias = await apiJson(`/api/results/${projectId}/monthly-bias`);
    const january = bias.months.find((m) => m.month === 1);
    const firstRow = page.getByTestId('monthly-table').locator('tbody tr').first();
    assert.equal(await firstRow.textContent(), `Jan${january.observed_mean.toFixed(2)}${january.simulated_mean.toFixed(2)}${january.pbias.toFixed(1)}${january.n}`);

    await chooseChart('Water balance');
    await page.getByTestId('water-balance-table').getByText('Cum. in').waitFor();
    // The run wrote WatershedStorage.csv and ForcingFunctions.csv: these charts draw them.
    for (const [label, testId] of [
      ['Storage', 'storage-chart-0'],
      ['Snowpack', 'snowpack-chart-0'],
      ['Forcings', 'watershed-forcings-chart-0'],
    ]) {
      await chooseChart(label);
      const chart = page.getByTestId(testId);
      await chartReady(chart);
      assert.ok((await drawnShare(chart)) > 0.01, `${label} is drawn on`);
    }
    await chooseChart('Hydrograph');
  });

  test('the fit view scores every period and lists the pair', async () => {
    await page.goto(resultsPage(projectId, 'fit'));
    const table = page.getByTestId('fit-table');
    await table.waitFor({ timeout: 30_000 });
    const metrics = await apiJson(`/api/results/${projectId}/metrics?period=CALIBRATION`);
    const pair = metrics.pair_metrics[0];
    const value = (name) => pair.metrics.find((m) => m.name === name).value;
    const cells = await table.locator('tbody tr').first().locator('td').allTextContents();
    assert.equal(cells[0], 'hbv');
    assert.equal(cells[3], value('NSE').toFixed(3));
    assert.equal(cells[4], value('KGE').toFixed(3));
    assert.equal(cells.at(-1), String(pair.aligned_count));
    const scores = page.getByTestId('scores-by-period');
    for (const label of ['All dates', 'Calibration (1955–1979)', 'Validation (1980–2010)']) await scores.getByText(label).waitFor();
    const all = await apiJson(`/api/results/${projectId}/metrics`);
    await scores.locator('tr', { hasText: 'All dates' }).getByText(all.metrics.find((m) => m.name === 'NSE').value.toFixed(3)).waitFor();
    await page.getByText('Plots and KGE/NSE use the Calibration (1955–1979) window.').waitFor();
    assert.ok((await drawnShare(page.getByTestId('fit-scatter'))) > 0.005);
  });

  test('the fit table marks Raven\'s own scores, shows its RMSE, and fits the window at 1440×900', async () => {
    await page.goto(resultsPage(projectId, 'fit'));
    const table = page.getByTestId('fit-table');
    await table.waitFor({ timeout: 30_000 });
    // Raven printed its scores over the whole run.
    await page.getByTestId('fit-period').getByText('All', { exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="fit-table"] td[data-raven]') !== null);
    const head = await table.locator('thead th').allTextContents();
    const cell = (name) => table.locator('tbody tr').first().locator('td').nth(head.indexOf(name));
    // The fixture's Diagnostics.csv prints NSE 0.608339 and RMSE 29.435.
    assert.equal(await cell('RMSE').textContent(), '29.435');
    for (const [name, raven] of [['NSE', 'true'], ['RMSE', 'true'], ['KGE', null], ['PBIAS', null]]) {
      assert.equal(await cell(name).getAttribute('data-raven'), raven, `${name} is ${raven ? '' : 'not '}marked as Raven’s`);
    }
    assert.equal(await cell('NSE').evaluate((td) => getComputedStyle(td, '::after').content), '"R"');
    await page.getByTestId('fit-sources').getByText("Scores marked R are Raven's own", { exact: false }).waitFor();
    const viewport = page.viewportSize();
    for (const [width, height] of [[1440, 900], [1000, 700]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      const fit = await table.evaluate((t) => {
        const box = t.parentElement.getBoundingClientRect();
        const n = t.querySelector('thead th:last-child').getBoundingClientRect();
        return { scroll: t.parentElement.scrollWidth - t.parentElement.clientWidth, nRight: n.right, right: box.right };
      });
      await table.scrollIntoViewIfNeeded();
      for (const mode of ['light', 'dark']) {
        await setTheme(page, mode);
        await page.waitForTimeout(300);
        await page.screenshot({ path: await artifactPath(`results-fit-table-${width}-${mode}.png`) });
      }
      await setTheme(page, 'light');
      if (width === 1440) {
        assert.ok(fit.scroll <= 1, `the fit table scrolls sideways by ${fit.scroll} px at 1440×900`);
        assert.ok(fit.nRight <= fit.right + 1, `n is cut at ${fit.nRight} of ${fit.right} px`);
      }
    }
    await page.setViewportSize(viewport);
  });

  test('an output file downloads with its own content under its own name, and previews as text and table', async () => {
    await page.goto(resultsPage(projectId, 'files'));
    const files = page.getByTestId('output-files');
    await files.waitFor({ timeout: 30_000 });
    for (const name of ['Diagnostics.csv', 'Raven_errors.txt']) {
      const saved = await download(() => page.getByRole('button', { name: `Download ${name}` }).click());
      assert.equal(saved.name, name);
      assert.deepEqual(saved.bytes, await readFile(join(salmonOutput, name)), `${name} is saved as Raven wrote it`);
    }

    await page.getByTestId('output-file-Hydrographs.csv').getByRole('button', { name: 'View' }).click();
    const dialog = page.getByRole('dialog');
    const text = await readFile(join(salmonOutput, 'Hydrographs.csv'), 'utf8');
    const lines = text.trimEnd().split('\n').length;
    await dialog.getByTestId('file-preview-facts').getByText(`${lines} lines · ${(text.length / 1024).toFixed(1)} KB · ${text.length} characters`).waitFor();
    await dialog.getByTestId('file-preview-truncated').waitFor();
    await dialog.getByText('Table', { exact: true }).click();
    await dialog.getByText(`Showing first 200 of ${lines - 1} rows. Download the file to inspect everything.`).waitFor();
    assert.equal(await dialog.getByTestId('file-preview-table').locator('tbody tr').count(), 200);
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'hidden' });
  });

  test('the chart style is saved in one batch after the last change, and Reset restores it', async () => {
    await openHydrograph(projectId);
    const puts = [];
    const listen = (request) => request.method() === 'PUT' && request.url().endsWith('/api/settings/preferences') && puts.push(request.postDataJSON());
    page.on('request', listen);
    const before = (await apiJson('/api/settings')).preferences.visualization;
    try {
      await page.getByTestId('chart-style').click();
      const panel = page.getByTestId('chart-style-panel');
      await panel.getByRole('switch', { name: 'Legend' }).click({ force: true });
      await panel.getByRole('switch', { name: 'Tooltips' }).click({ force: true });
      await panel.getByRole('textbox', { name: 'Custom Y-axis title' }).fill('Discharge');
      await page.waitForTimeout(1500);
      assert.equal(puts.length, 1, JSON.stringify(puts));
      assert.deepEqual(puts[0], { visualization: { show_legend: false, show_tooltips: false, custom_y_axis_label: 'Discharge' } });
      const saved = (await apiJson('/api/settings')).preferences.visualization;
      assert.equal(saved.show_legend, false);
      assert.equal(saved.custom_y_axis_label, 'Discharge');

      await panel.getByRole('button', { name: 'Reset', exact: true }).click();
      await page.waitForTimeout(1500);
      assert.equal(puts.length, 2);
      assert.equal(Object.keys(puts[1].visualization).length, 23);
      const reset = (await apiJson('/api/settings')).preferences.visualization;
      assert.equal(reset.show_legend, true);
      assert.equal(reset.custom_y_axis_label, '');
      assert.equal(reset.export_dpi, before.export_dpi, 'keys outside the chart style are left alone');
      await page.keyboard.press('Escape');
    } finally {
      page.off('request', listen);
    }
  });

  test('the PNG export is at the export resolution', async () => {
    await openHydrograph(projectId);
    const chart = page.getByTestId('hydrograph-chart');
    const width = (await chart.locator('canvas').first().boundingBox()).width;
    await page.getByTestId('export-menu').click();
    const png = await download(() => page.getByRole('menuitem', { name: /PNG image/ }).click());
    assert.equal(png.name, 'hydrograph.png');
    assert.equal(png.bytes.subarray(1, 4).toString(), 'PNG');
    // The PNG's width, from its header, is the chart's at 150 dots per inch rather than the screen's 96.
    assert.ok(Math.abs(png.bytes.readUInt32BE(16) - (width * 150) / 96) <= 1, `${png.bytes.readUInt32BE(16)} px for ${width} px on screen`);
    // Drawn for print in either theme: its first pixel row is the white ground, whatever the page's theme.
    await setTheme(page, 'dark');
    await page.getByTestId('export-menu').click();
    const dark = await download(() => page.getByRole('menuitem', { name: /PNG image/ }).click());
    assert.deepEqual((await pngFacts(page, dark.bytes)).corner, [255, 255, 255, 255]);
    await setTheme(page, 'light');
  });

  test('the diagnostics view checks the output and the model', async () => {
    await page.goto(resultsPage(projectId, 'diagnostics'));
    await page.getByTestId('last-run-card').waitFor({ timeout: 30_000 });
    await page.getByTestId('check-raven-log').getByText('Raven reported 30 warnings').waitFor();
    assert.equal(await page.getByTestId('check-water-balance').getAttribute('data-state'), 'passed');
    await page.getByTestId('model-files-card').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});

describe('a run Raven refused', { skip: skipReason }, () => {
  let projectId;

  before(async () => {
    const project = await createProject('Salmon GR4J broken');
    projectId = project.id;
    await copyInto(gr4jModel, join(project.workspace_path, 'input'));
    await copyInto(brokenOutput, join(project.workspace_path, 'output'));
  });

  test('the diagnostics view shows Raven\'s error text', async () => {
    await page.goto(resultsPage(projectId, 'diagnostics'));
    await page.getByTestId('last-run-card').waitFor({ timeout: 30_000 });
    const ravenLog = page.getByTestId('check-raven-log');
    await ravenLog.getByText('Raven reported 2 errors').waitFor();
    assert.equal(await ravenLog.getAttribute('data-state'), 'failed');
    await ravenLog.getByText("2 advisories as well. Each one is listed in the console's Problems tab.").waitFor();
    await page.getByTestId('last-run-card').getByText('Raven: ERROR    : ParseMainInputFile: Unrecognized PET calculation method').waitFor();
    await page.getByTestId('last-run-card').getByText('No hydrograph output was found. Run the model first.').waitFor();
    await page.getByTestId('model-files-card').getByText('No problems found in the model files').waitFor();
    // Nothing was written to check: the output checks say so rather than passing.
    for (const id of ['negative-flows', 'missing-values', 'storage', 'numbers']) {
      assert.equal(await page.getByTestId(`check-${id}`).getAttribute('data-state'), 'not-checked', id);
    }
    await page.getByTestId('check-negative-flows').getByText('The run stopped before Raven wrote its hydrograph file.').waitFor();

    const notice = page.getByTestId('integrity-notice');
    await notice.getByText('Raven_errors.txt: 2 errors, 2 advisories').waitFor();
    // Raven's errors are counted as errors.
    await notice.locator('.mantine-Badge-label', { hasText: /^error$/ }).waitFor();
    await notice.getByRole('button', { name: 'Show 4 lines' }).click();
    await notice.getByTestId('notice-preview').getByText('ParseMainInputFile: Unrecognized PET calculation method').waitFor();
    await shot('diagnostics-view.png');

    await ravenLog.getByRole('button', { name: 'View log' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByTestId('file-preview-text').getByText('ERROR    : Errors found in input data. See Raven_errors.txt for details').waitFor();
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
  });

  test('the hydrographs view says there are no results and points to the run page', async () => {
    await page.goto(resultsPage(projectId));
    const empty = page.getByTestId('no-results');
    await empty.getByText('No results available').waitFor({ timeout: 30_000 });
    await empty.getByRole('link', { name: 'Go to Run' }).waitFor();
  });
});

describe('a run with hydrograph output turned off', { skip: skipReason }, () => {
  test('the hydrographs and fit views show the scores Raven wrote', async () => {
    const project = await createProject('Salmon scores only');
    await copyInto(salmonOutput, join(project.workspace_path, 'output'), ['Diagnostics.csv', 'Raven_errors.txt']);
    for (const view of ['', 'fit']) {
      await page.goto(resultsPage(project.id, view));
      const card = page.getByTestId('raven-scores');
      await card.getByText('Scores from Raven').waitFor({ timeout: 30_000 });
      await card.getByText('Hydrograph output is turned off (:SuppressOutput), so there are no charts. These scores come from Diagnostics.csv.').waitFor();
      await card.getByText('0.6083').waitFor();
    }
  });
});

describe('a run that wrote EnSim output', () => {
  test('the hydrographs view draws the EnSim table like the CSV one, with no notice to switch it off', async () => {
    const project = await createProject('EnSim output');
    const output = join(project.workspace_path, 'output');
    await mkdir(output, { recursive: true });
    await writeFile(join(output, 'Raven_errors.txt'), 'Raven v4.12\n\nSIMULATION COMPLETE :)\n');
    const rows = Array.from({ length: 60 }, (_, i) => ` ${i === 0 ? '0.0' : (i % 7).toFixed(1)} ${(5 + 3 * Math.sin(i / 5)).toFixed(4)}`);
    await writeFile(
      join(output, 'Hydrographs.tb0'),
      [':FileType tb0 ASCII EnSim 1.0', ':Format PeriodEnding', ':StartTime 2001-01-01 00:00:00.00', ':DeltaT 24:00:00.00', '  :ColumnName precip Q_1', '  :ColumnUnits mm/d m3/s', ':EndHeader', ...rows, ''].join('\n'),
    );
    await openHydrograph(project.id);
    assert.ok((await drawnShare(page.getByTestId('hydrograph-chart'))) > 0.005);
    assert.equal(await page.getByTestId('ensim-output').count(), 0);
    await shot('results-ensim-output.png');
  });
});

/** Starts a run of the project and waits for its end. */
async function runToEnd(projectId, force = false) {
  const started = await apiJson('/api/execution', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ project_id: projectId, force }) });
  for (let i = 0; i < 240; i += 1) {
    const run = await apiJson(`/api/execution/${started.execution_id}`);
    if (['completed', 'failed', 'cancelled'].includes(run.status)) return run;
    await new Promise((done) => setTimeout(done, 250));
  }
  throw new Error(`run ${started.execution_id} did not end`);
}

describe('runs of the stand-in Raven', { skip: skipReason || (existsSync(standInRaven) ? false : `no stand-in Raven at ${standInRaven}`) }, () => {
  let projectId;
  let rvi;

  before(async () => {
    await apiJson('/api/settings/raven', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ executable_path: standInRaven }) });
    const project = await createProject('Salmon runs');
    projectId = project.id;
    await copyInto(salmonModel, join(project.workspace_path, 'input'));
    rvi = join(project.workspace_path, 'input', 'raven-hbv-salmon.rvi');
  });

  test('a completed run shows its hydrograph and its row in the fit history', async () => {
    const run = await runToEnd(projectId);
    assert.equal(run.status, 'completed', run.error ?? '');
    await openHydrograph(projectId);
    assert.ok((await drawnShare(page.getByTestId('hydrograph-chart'))) > 0.01);
    await page.goto(resultsPage(projectId, 'fit'));
    const history = page.getByTestId('fit-history');
    await history.waitFor({ timeout: 30_000 });
    const [row] = (await apiJson(`/api/results/${projectId}/run-history?limit=10`)).runs;
    const cells = await history.locator('tbody tr').first().locator('td').allTextContents();
    // The row names the gauge its KGE scores.
    assert.equal(row.gauge, '1');
    assert.equal(cells[2], 'hbv');
    assert.equal(cells[3], row.kge.toFixed(3));
    await history.getByRole('button', { name: 'Show details' }).click();
    await history.getByText(`Full snapshot (${row.parameters.length}):`, { exact: false }).waitFor();
  });

  test('after a failed run, a banner says the results are those of the last successful run', async () => {
    await writeFile(rvi, (await readFile(rvi, 'utf8')).replace(/^:StartDate.*$/m, ':StartDate someday'));
    const run = await runToEnd(projectId, true);
    assert.equal(run.status, 'failed');
    await page.goto(resultsPage(projectId));
    const banner = page.getByTestId('latest-run-banner');
    await banner.getByText(/^The latest run failed, so these results are from the last successful run \((less than a minute|\d+ minutes?) ago\)\.$/).waitFor({ timeout: 30_000 });
    await banner.getByRole('link', { name: 'Go to Run' }).waitFor();
  });
});

/** A hydrograph file of Raven's layout: time, date, hour, precipitation, then per subbasin its simulated and observed flow. */
function longRun(years, subbasins) {
  const header = ['time', 'date', 'hour', 'precip [mm/day]'];
  for (let s = 1; s <= subbasins; s += 1) header.push(`Sub${s} [m3/s]`, `Sub${s} (observed) [m3/s]`);
  const start = Date.UTC(1920, 0, 1);
  const rows = Math.round((Date.UTC(1920 + years, 0, 1) - start) / 86_400_000) + 1;
  const lines = [header.join(',')];
  for (let r = 0; r < rows; r += 1) {
    const cells = [r, new Date(start + r * 86_400_000).toISOString().slice(0, 10), '00:00:00.00', r === 0 ? '---' : ((r * 0.37) % 9).toPrecision(6)];
    for (let s = 0; s < subbasins; s += 1) {
      const flow = 10 + 5 * Math.sin(r / 58 + s) + s;
      // Observations missing on the time-0 row and on every 13th day.
      cells.push(flow.toPrecision(6), r > 0 && r % 13 !== 0 ? (flow * (1 + 0.1 * Math.cos(r / 7 + s))).toPrecision(6) : '');
    }
    lines.push(cells.join(','));
  }
  return { text: `${lines.join('\n')}\n`, rows };
}

describe('a run of 100 years and 20 subbasins', () => {
  let projectId;
  let rows;

  before(async () => {
    const project = await createProject('Long run');
    projectId = project.id;
    const run = longRun(100, 20);
    rows = run.rows;
    await mkdir(join(project.workspace_path, 'output'), { recursive: true });
    await writeFile(join(project.workspace_path, 'output', 'Hydrographs.csv'), run.text);
  });

  // The timings are printed for the record, not held: a loaded machine would make them flaky.
  test('the first chart of a long run is drawn thinned, and each zoom step redraws it', async () => {
    await page.goto(resultsPage(projectId));
    const chart = page.getByTestId('hydrograph-chart');
    await page.waitForFunction(() => performance.getEntriesByName('results:first-chart').length > 0, null, { timeout: 120_000 });
    const first = await page.evaluate(() => {
      const answer = performance.getEntriesByType('resource').find((e) => e.name.includes('/hydrographs'));
      const drawn = performance.getEntriesByName('results:chart-drawn')[0];
      return { sinceAnswer: performance.getEntriesByName('results:first-chart')[0].duration, sinceLastByte: drawn.startTime - answer.responseEnd, bytes: answer.encodedBodySize };
    });
    console.log(`long run: ${(first.bytes / 1e6).toFixed(1)} MB answer; chart drawn ${first.sinceAnswer.toFixed(0)} ms after the answer reached the view, ${first.sinceLastByte.toFixed(0)} ms after its last byte`);
    assert.equal(Number(await chart.getAttribute('data-source-rows')), rows);
    assert.ok(Number(await chart.getAttribute('data-rows')) <= 1500, 'the rows are thinned');
    // The first gauge's pair of the twenty.
    assert.equal(await page.getByTestId('series-menu').textContent(), '2 series · m³/s');

    const zooms = [];
    for (const [from, to] of [
      [0.2, 0.6],
      [0.3, 0.6],
      [0.4, 0.6],
    ]) {
      await dragAcross(chart, from, to);
      await page.waitForFunction((n) => performance.getEntriesByName('results:zoom').length > n, zooms.length, { timeout: 10_000 });
      zooms.push(await page.evaluate((n) => performance.getEntriesByName('results:zoom')[n].duration, zooms.length));
      await page.waitForTimeout(300);
    }
    console.log(`long run: zoom steps ${zooms.map((z) => z.toFixed(0)).join(', ')} ms`);
    assert.ok(Number(await chart.getAttribute('data-source-rows')) < rows / 4);
  });

  test('the results and the statistics views of a long run, at 1000×700 in both themes', async () => {
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: 1000, height: 700 });
    try {
      await page.goto(resultsPage(projectId));
      await chartReady(page.getByTestId('hydrograph-chart'));
      await themedShots('long-run-results');
      // The statistics view takes its pair from the series catalogue and scores it at once.
      await page.goto(`${tolvane.origin}/project/${projectId}/statistics?tab=performance&source=project&run=1`);
      const scatter = page.locator('[data-testid="analysis-results"]:visible').getByTestId('performance-scatter');
      await scatter.locator('canvas').first().waitFor({ timeout: 60_000 });
      await themedShots('long-run-statistics');
    } finally {
      await page.setViewportSize(viewport);
    }
  });
});

/** A screenshot of the view in the light and in the dark theme, ending in light. */
async function themedShots(name) {
  await page.mouse.move(990, 690);
  for (const mode of ['light', 'dark']) {
    await setTheme(page, mode);
    await page.waitForTimeout(400);
    await page.screenshot({ path: await artifactPath(`${name}-${mode}.png`) });
  }
  await setTheme(page, 'light');
}
