// Importing data from the interface in Chromium on a copy of the Salmon HBV model: a climate
// daily export with missing cells is repaired and written as forcing, a hydrometric file
// with gaps goes to a chosen subbasin without the repair step, a Raven file passes through,
// the stored CSV's page previews it and attaches it to the model, and a write the service
// refuses keeps the wizard on its step with the answer's text. Every step is photographed
// in both themes.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, launchChromium, makeTempDir, makeWritable, removeDir, repoRoot, setTheme, startTolvane } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || resolve(repoRoot, '../shared/fixtures');
const salmonSource = join(fixtures, 'raven-models', 'Salmon_HBV');
const skip = existsSync(salmonSource) ? false : `the shared fixtures are absent (${salmonSource})`;
const MAIN_RVT = 'raven-hbv-salmon.rvt';

let storeDir;
let modelDir;
let tolvane;
let browser;
let page;
let projectId;
let storedCsv;
const pageErrors = [];

const api = (path, init = {}) =>
  fetch(`${tolvane.origin}${path}`, { ...init, headers: { Authorization: `Bearer ${tolvane.token}`, ...(init.headers ?? {}) } });

/** The fixtures are read-only; the copy must be writable. */

const day = (i, from = Date.UTC(2021, 2, 1)) => new Date(from + i * 86_400_000).toISOString().slice(0, 10);
const quoted = (cells) => cells.map((c) => `"${c}"`).join(',');

/** A climate daily export in the shape the national archive writes, with missing (M) cells. */
function climateExport(days, from) {
  const header = ['Longitude (x)', 'Latitude (y)', 'Station Name', 'Climate ID', 'Date/Time', 'Year', 'Month', 'Day', 'Data Quality',
    'Max Temp (°C)', 'Max Temp Flag', 'Min Temp (°C)', 'Min Temp Flag', 'Mean Temp (°C)', 'Mean Temp Flag',
    'Total Rain (mm)', 'Total Rain Flag', 'Total Snow (cm)', 'Total Snow Flag', 'Total Precip (mm)', 'Total Precip Flag'];
  const lines = [quoted(header)];
  for (let i = 0; i < days; i += 1) {
    const date = day(i, from);
    const missing = i === 5 || i === 17;
    const [y, m, d] = date.split('-');
    const max = missing ? ['', 'M'] : [(4 + (i % 7)).toFixed(1), ''];
    const precip = missing ? ['', 'M'] : [((i * 1.7) % 9).toFixed(1), ''];
    lines.push(quoted(['-122.68', '53.89', 'PRINCE GEORGE A', '1096450', date, y, m, d, '', ...max, (-3 - (i % 5)).toFixed(1), '', '1.0', '',
      precip[0], precip[1], '0.0', '', ...precip]));
  }
  return `${lines.join('\n')}\n`;
}

/** A hydrometric daily flow export with two days left out. */
function hydrometricExport(days) {
  const lines = ['STATION_NUMBER,Date,Parameter,Value,Symbol'];
  for (let i = 0; i < days; i += 1) if (i !== 4 && i !== 9) lines.push(`08KE016,${day(i)},Flow,${(12 + i * 0.4).toFixed(2)},`);
  return `${lines.join('\n')}\n`;
}

const RAVEN_FRAGMENT = [':ObservationData HYDROGRAPH 1 m3/s', '  2021-03-01 00:00:00 1.0 5', '  4.1', '  4.3', '  4.2', '  4.0', '  3.9', ':EndObservationData', ''].join('\n');

/** A screenshot in the light and in the dark theme, ending in light. */
/** Screenshots in both themes at 1000×700, and again at 1440×900 (named "-1440-"). */
async function shots(name) {
  await page.mouse.move(995, 695);
  for (const [width, suffix] of [[1000, ''], [1440, '-1440']]) {
    await page.setViewportSize(width === 1000 ? { width, height: 700 } : { width, height: 900 });
    for (const mode of ['light', 'dark']) {
      await setTheme(page, mode);
      await page.waitForTimeout(350);
      await page.screenshot({ path: await artifactPath(`${name}${suffix}-${mode}.png`) });
    }
  }
  await page.setViewportSize({ width: 1000, height: 700 });
  await setTheme(page, 'light');
}

const wizard = () => page.getByTestId('data-import-wizard');
const button = (name) => wizard().getByRole('button', { name, exact: true });

async function atStep(step) {
  await page.waitForFunction((s) => document.querySelector('[data-testid="data-import-wizard"]')?.getAttribute('data-step') === String(s), step);
  // The keyboard follows: focus is on the new step, inside the wizard's dialog, never on the page behind it.
  await page.waitForFunction((s) => {
    const at = document.activeElement;
    return !!at && at !== document.body && !!at.closest(s > 1 ? '[data-testid="wizard-step"]' : '[role="dialog"]');
  }, step);
}

async function openWizard() {
  await page.goto(`${tolvane.origin}/project/${projectId}/config`);
  await page.getByRole('button', { name: 'Import data' }).first().click();
  await wizard().waitFor();
  await atStep(1);
}

/** The labels of the steps the stepper shows as skipped. */
const skippedSteps = () => wizard().locator('[data-skipped]').evaluateAll((steps) => steps.map((s) => s.querySelector('.mantine-Stepper-stepLabel')?.textContent));

/** Chooses the file and waits for its analysis to end. */
async function chooseFile(name, text) {
  await wizard().locator('input[type=file]').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });
  await wizard().getByText('Working on file analysis…').waitFor({ state: 'detached' }).catch(() => {});
  await page.waitForFunction(() => {
    const w = document.querySelector('[data-testid="data-import-wizard"]');
    const next = [...(w?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Continue');
    return next && !next.disabled;
  });
}

describe('data import on the Salmon HBV model', { skip }, () => {
  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    modelDir = join(await makeTempDir('tolvane-e2e-salmon-'), 'Salmon_HBV');
    await cp(salmonSource, modelDir, { recursive: true });
    await makeWritable(modelDir);
    tolvane = await startTolvane({ storeDir });
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.setViewportSize({ width: 1000, height: 700 });
    const opened = await api('/api/projects/open-folder', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path: modelDir }) });
    assert.ok(opened.ok, await opened.clone().text());
    projectId = (await opened.json()).id;
    await page.goto(tolvane.url);
  });

  after(async () => {
    await browser?.close();
    await tolvane?.stop();
    await removeDir(storeDir);
    if (modelDir) await removeDir(resolve(modelDir, '..'));
    assert.deepEqual(pageErrors, []);
  });

  test('a climate export with missing cells is repaired and written as forcing', async () => {
    const before = await readFile(join(modelDir, MAIN_RVT), 'utf8');
    await openWizard();
    // At 1000×700 the source step's fields fit without scrolling.
    const overflow = await page.locator('.mantine-Modal-content').evaluate((el) => el.scrollHeight - el.clientHeight);
    assert.ok(overflow <= 1, `the source step scrolls by ${overflow} px`);
    await shots('data-import-1-source-empty');
    await chooseFile('en_climate_daily_BC_1096450_2021_P1D.csv', climateExport(40));
    await shots('data-import-1-source');
    await button('Continue').click();

    await atStep(2);
    await wizard().getByText('ECCC / weathercan station data').waitFor();
    await wizard().getByText('90% match').waitFor();
    await wizard().getByText('Station: PRINCE GEORGE A').waitFor();
    await wizard().getByText('Daily', { exact: true }).waitFor();
    await shots('data-import-2-identify');
    await button('Continue').click();

    await atStep(3);
    await wizard().getByText('ECCC columns map automatically to the forcing series the file has:').waitFor();
    // Each variable with the column it comes from, PRECIP included.
    await wizard().getByText('PRECIP from Total Precip (mm)', { exact: true }).waitFor();
    await wizard().getByText('TEMP_MAX from Max Temp (°C)', { exact: true }).waitFor();
    await shots('data-import-3-map');
    await button('Run quality check').click();

    await atStep(4);
    await wizard().getByText('Forcing export blocked until gaps are repaired.').waitFor();
    await wizard().getByText('Blocking reasons').waitFor();
    // Each series names the days its values are missing on.
    await wizard().getByTestId('continuity-report').getByText(/^2 null values \(2021-03-06, 2021-03-18\) · /).first().waitFor();
    await shots('data-import-4-quality');
    await button('Repair gaps').click();

    await atStep(5);
    await wizard().getByText('Choose infill methods per variable. An audit trail is saved with the Raven artifacts.').waitFor();
    await shots('data-import-5-repair');
    await button('Continue to write').click();

    await atStep(6);
    assert.deepEqual(await skippedSteps(), []);
    // The repair is applied as the file is written: the step shows the repaired series.
    const summary = wizard().getByTestId('write-summary');
    await summary.getByText(/^Gaps are filled as the file is written: /).waitFor();
    assert.equal(await summary.getByText('Blocking', { exact: true }).count(), 0);
    await summary.getByText('Repaired', { exact: true }).first().waitFor();
    assert.equal(await wizard().getByText('Forcing export blocked until gaps are repaired.').count(), 0);
    // Before anything is written: the new file's quantities take the place of the gauge's
    // meteorological file, whose PET alone stays in use; asked first.
    const plan = wizard().getByTestId('gauge-plan');
    await plan.getByText('What gauge Gauge1 reads after the write').waitFor();
    const listed = async (id) => (await plan.getByTestId(id).locator('li').allTextContents());
    assert.deepEqual(await listed('gauge-from-new'), ['TEMP_MAX, TEMP_MIN, TEMP_DAILY_AVE, PRECIP from PRINCE_GEORGE_A_forcing.rvt']);
    const meteo = 'data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt';
    assert.deepEqual(await listed('gauge-kept'), [`PET from ${meteo}, its column copied into Salmon_River_Near_Prince_George_meteo_daily_kept.rvt`]);
    assert.deepEqual(await listed('gauge-dropped'), [
      `RAINFALL of ${meteo}, replaced by PRECIP`,
      `SNOWFALL of ${meteo}, replaced by PRECIP`,
      `TEMP_DAILY_MIN of ${meteo}, replaced by TEMP_MIN`,
      `TEMP_DAILY_MAX of ${meteo}, replaced by TEMP_MAX`,
    ]);
    assert.equal(await readFile(join(modelDir, MAIN_RVT), 'utf8'), before);
    assert.ok(!existsSync(join(modelDir, 'Salmon_River_Near_Prince_George_meteo_daily_kept.rvt')));
    assert.ok(await button('Write Raven input').isDisabled());
    await shots('data-import-6-write');
    await wizard().getByText(`Replace the old data of ${meteo} with the new file and write`, { exact: true }).waitFor();
    await wizard().getByTestId('write-consent').check();
    assert.ok(await button('Write Raven input').isEnabled());
    await button('Write Raven input').click();

    await atStep(7);
    await wizard().getByText('Import complete').waitFor();
    await wizard().getByText('Generated', { exact: true }).waitFor();
    await wizard().getByText(/^Infill audit saved with \d+ variable entries\.$/).waitFor();
    await wizard().getByText(/^Normalized \d+ series as forcing from eccc_station\.$/).waitFor();
    await shots('data-import-7-review');

    const artifacts = await wizard().getByTestId('import-artifacts').locator('li').allTextContents();
    const fragment = artifacts.find((a) => a !== MAIN_RVT);
    assert.ok(fragment?.endsWith('.rvt'), JSON.stringify(artifacts));
    assert.ok(artifacts.includes(MAIN_RVT), JSON.stringify(artifacts));
    assert.ok((await stat(join(modelDir, fragment))).isFile());
    const after = await readFile(join(modelDir, MAIN_RVT), 'utf8');
    assert.notEqual(after, before);
    assert.match(after, new RegExp(`:RedirectToFile\\s+${fragment.replace(/\./g, '\\.')}`));
    assert.match(after, /:RedirectToFile Salmon_River_Near_Prince_George_meteo_daily_kept\.rvt/);
    assert.doesNotMatch(after, /:RedirectToFile data_obs\/Salmon-River-Near-Prince-George_meteo_daily\.rvt/);
    assert.ok(artifacts.includes('Salmon_River_Near_Prince_George_meteo_daily_kept.rvt'), JSON.stringify(artifacts));
    // Each climate series is kept in its own stored file.
    const stored = (await wizard().getByText(/^CSV: /).textContent()).slice('CSV: '.length).split(', ');
    assert.deepEqual(stored.map((f) => f.replace(/^en_climate_daily_BC_1096450_2021_P1D_/, '')).sort(),
      ['precip.csv', 'temp_ave.csv', 'temp_max.csv', 'temp_min.csv']);
    storedCsv = stored.find((f) => f.endsWith('_precip.csv'));

    await button('Close wizard').click();
    await wizard().waitFor({ state: 'detached' });
    for (const name of stored) await page.getByRole('link', { name: new RegExp(name.replace(/\./g, '\\.')) }).first().waitFor();
  });

  test('a hydrometric file with gaps goes to the chosen subbasin without the repair step', async () => {
    await openWizard();
    await chooseFile('daily_flow_08KE016.csv', hydrometricExport(30));
    await shots('data-import-obs-1-source');
    await button('Continue').click();
    await atStep(2);
    await wizard().getByText('Water Survey Canada flow data').waitFor();
    await shots('data-import-obs-2-identify');
    await button('Continue').click();

    await atStep(3);
    const subbasin = wizard().getByRole('combobox', { name: 'Subbasin' });
    assert.equal(await subbasin.inputValue(), '1 · hbv (gauged)');
    await subbasin.click();
    await page.getByRole('option', { name: '1 · hbv (gauged)' }).click();
    await shots('data-import-obs-3-map');
    await button('Run quality check').click();

    await atStep(4);
    await wizard().getByText('Observation gaps are allowed; Raven export can proceed.').waitFor();
    await shots('data-import-obs-4-quality');
    await button('Continue to write').click();
    await atStep(6);
    // The repair step was passed by: the stepper says so rather than ticking it.
    assert.deepEqual(await skippedSteps(), ['Repair']);
    await wizard().getByTestId('write-station').getByText('Station 08KE016', { exact: false }).waitFor();
    await shots('data-import-obs-6-write');
    await button('Back').click();
    await atStep(4);
    await button('Continue to write').click();
    await atStep(6);
    // The model reads observed flows of this subbasin already, from its data_obs folder.
    await wizard()
      .getByText('Subbasin 1 already has a series of this kind in data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt', { exact: false })
      .waitFor();
    assert.ok(await button('Write Raven input').isDisabled());
    await wizard().getByTestId('write-consent').check();
    await button('Write Raven input').click();

    await atStep(7);
    const artifacts = await wizard().getByTestId('import-artifacts').locator('li').allTextContents();
    assert.ok(artifacts.includes('observed_hydrograph_1.rvt'), JSON.stringify(artifacts));
    assert.match(await readFile(join(modelDir, MAIN_RVT), 'utf8'), /:RedirectToFile\s+observed_hydrograph_1\.rvt/);
    await shots('data-import-obs-7-review');
    await button('Close wizard').click();
  });

  test('a Raven file takes the pass-through road', async () => {
    await openWizard();
    await chooseFile('extra_observations.rvt', RAVEN_FRAGMENT);
    await button('Continue').click();
    await atStep(2);
    await wizard().getByText('Existing Raven file').waitFor();
    await button('Continue').click();
    await atStep(3);
    await wizard().getByText('Existing Raven files are copied into the model input folder without CSV normalization.').waitFor();
    await shots('data-import-raven-3-map');
    await button('Continue to write').click();
    await atStep(6);
    assert.deepEqual(await skippedSteps(), ['Quality', 'Repair']);
    assert.ok(await button('Write Raven input').isEnabled());
    await button('Write Raven input').click();
    await atStep(7);
    await wizard().getByText('Passthrough', { exact: true }).waitFor();
    await shots('data-import-raven-7-review');
    assert.equal(await readFile(join(modelDir, 'extra_observations.rvt'), 'utf8'), RAVEN_FRAGMENT);
    await button('Close wizard').click();
  });

  test('the stored CSV previews 25 rows, names the model file it went into, and attaches once that is gone', async () => {
    assert.ok(storedCsv, 'the climate import stored no CSV');
    await page.goto(`${tolvane.origin}/project/${projectId}/config`);
    await page.getByRole('link', { name: new RegExp(storedCsv.replace(/\./g, '\\.')) }).first().click();
    await page.getByTestId('data-file-view').waitFor();
    const rows = page.getByTestId('data-preview-table').locator('tbody tr');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 25);
    // The stored series is drawn, with its period, records and the two repaired days gone.
    const series = page.getByTestId('data-series');
    await series.getByTestId('data-series-chart').locator('canvas, svg').first().waitFor();
    await series.getByTestId('series-period').getByText('2021-03-01 to 2021-04-09').waitFor();
    await series.getByTestId('series-records').getByText('40 (daily)').waitFor();
    // No gap is left in the file, and the two days the import filled with zeros are named as such.
    await series.getByTestId('series-gaps').getByText('None in the file; 2 rows were filled with zeros at import', { exact: true }).waitFor();
    await shots('data-file-view');

    // The wizard wired it already: nothing to attach while that file is in the model folder.
    const wired = (await page.getByTestId('data-file-wired').textContent()) ?? '';
    const fragment = /^In the model through (\S+\.rvt)$/.exec(wired.trim())?.[1];
    assert.ok(fragment, wired);
    assert.equal(await page.getByRole('button', { name: 'Attach to model' }).count(), 0);
    await rm(join(modelDir, fragment));
    await page.reload();
    await page.getByRole('button', { name: 'Attach to model' }).click();
    const dialog = page.getByRole('dialog', { name: 'Attach dataset to model' });
    await dialog.getByText(MAIN_RVT).waitFor();
    await shots('data-file-attach');
    await dialog.getByRole('button', { name: 'Attach and configure RVT' }).click();
    await page.waitForURL((url) => url.pathname.endsWith(`/file/${MAIN_RVT}`));
    const url = new URL(page.url());
    // The editor takes the request and then drops it from the address.
    const attached = url.searchParams.get('rvtAttach');
    if (attached !== null) assert.equal(url.searchParams.get('rvtRole'), 'forcing');
    await page.getByText('Dataset attached to model').first().waitFor();
    await page.getByTestId('rvt-visual-editor').waitFor();
    await shots('data-file-attached-editor');
  });

  test('a write the service refuses shows its reason and stays on the step', async () => {
    await openWizard();
    await wizard().getByRole('radio', { name: 'Existing Raven file' }).check();
    await chooseFile('not_raven.csv', hydrometricExport(5));
    await button('Continue').click();
    await atStep(2);
    await button('Continue').click();
    await atStep(3);
    await button('Continue to write').click();
    await atStep(6);
    await button('Write Raven input').click();
    await wizard().getByRole('alert').getByText('Select a Raven .rvt or .tb0 file.').waitFor();
    await atStep(6);
    await shots('data-import-refused');
  });
});

// The Irondequoit model reads PET from its gauge file (:Evaporation PET_DATA). A climate
// export carries no PET: the gauge file's PET stays in use beside it, and the wizard lists
// so before the write. Once the user takes that PET away the pre-run checks block the run
// with the method's line, and a run forced past them fails in the real Raven with its
// USE_DATA error, after which Diagnostics leave the output checks unchecked.
const irondequoitSource = join(fixtures, 'raven-models', 'Irondequoit');
const realRaven = resolve(repoRoot, '../shared/engines/raven/Raven');
const irondequoitSkip = !existsSync(irondequoitSource)
  ? `the shared fixtures are absent (${irondequoitSource})`
  : !existsSync(realRaven)
    ? `the real Raven is absent (${realRaven})`
    : false;

describe('a climate import on Irondequoit, whose gauge file supplies PET', { skip: irondequoitSkip }, () => {
  let irondequoitDir;
  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    irondequoitDir = join(await makeTempDir('tolvane-e2e-irondequoit-'), 'Irondequoit');
    await cp(irondequoitSource, irondequoitDir, { recursive: true });
    await makeWritable(irondequoitDir);
    tolvane = await startTolvane({ storeDir });
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.setViewportSize({ width: 1000, height: 700 });
    const saved = await api('/api/settings/raven', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ executable_path: realRaven }) });
    assert.ok(saved.ok, await saved.clone().text());
    const opened = await api('/api/projects/open-folder', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path: irondequoitDir }) });
    assert.ok(opened.ok, await opened.clone().text());
    projectId = (await opened.json()).id;
    await page.goto(tolvane.url);
  });

  after(async () => {
    await browser?.close();
    await tolvane?.stop();
    await removeDir(storeDir);
    if (irondequoitDir) await removeDir(resolve(irondequoitDir, '..'));
    assert.deepEqual(pageErrors, []);
  });

  test('the Write step lists what the gauge reads from the new file, keeps of the gauge file (its PET) and drops, before the write', async () => {
    const gaugeBefore = await readFile(join(irondequoitDir, 'Irondequoit.rvt'), 'utf8');
    await openWizard();
    // The model's own period, so that the run below stops for the PET alone.
    await chooseFile('en_climate_daily_BC_1096450_2000_P1D.csv', climateExport(4749, Date.UTC(2000, 0, 1)));
    await button('Continue').click();
    await atStep(2);
    await button('Continue').click();
    await atStep(3);
    await button('Run quality check').click();
    await atStep(4);
    await button('Repair gaps').click();
    await atStep(5);
    await button('Continue to write').click();
    await atStep(6);

    // The climate export takes over the gauge file's precipitation and temperatures; its PET
    // stays in use, so the model's PET_DATA still finds it.
    const plan = wizard().getByTestId('gauge-plan');
    await plan.getByText('What gauge Gauge1 reads after the write').waitFor();
    const listed = async (id) => (await plan.getByTestId(id).locator('li').allTextContents());
    assert.deepEqual(await listed('gauge-kept'), ['PET from IrondequoitGauge.rvt, its column copied into IrondequoitGauge_kept.rvt']);
    assert.deepEqual(await listed('gauge-dropped'), [
      'PRECIP of IrondequoitGauge.rvt, replaced by PRECIP',
      'TEMP_DAILY_MIN of IrondequoitGauge.rvt, replaced by TEMP_MIN',
      'TEMP_DAILY_MAX of IrondequoitGauge.rvt, replaced by TEMP_MAX',
    ]);
    assert.equal(await plan.getByTestId('gauge-unmet').count(), 0);
    await plan.getByTestId('gauge-station').getByText(/^Gauge1 keeps its place \(latitude 43, longitude -81, elevation 172 m\) while its forcing comes from station PRINCE GEORGE A/).waitFor();
    assert.ok(await button('Write Raven input').isDisabled(), 'old data are replaced: asked first');
    await shots('data-import-irondequoit-6-write');
    await wizard().getByTestId('write-consent').check();
    // Nothing was written before the write.
    assert.equal(await readFile(join(irondequoitDir, 'Irondequoit.rvt'), 'utf8'), gaugeBefore);

    // Escape halfway asks before the import is left; staying keeps the step.
    await page.keyboard.press('Escape');
    await page.getByTestId('wizard-leave').waitFor();
    await shots('data-import-irondequoit-leave');
    await page.getByTestId('wizard-leave').getByRole('button', { name: 'Stay' }).click();
    await atStep(6);

    await button('Write Raven input').click();
    await atStep(7);
    await button('Close wizard').click();
    await wizard().waitFor({ state: 'detached' });
  });

  test('the model runs after the import; without its gauge file the pre-run checks block the run with the method\'s line, and a forced run fails in Raven', async () => {
    const runToEnd = async (body) => {
      const started = await api('/api/execution', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      assert.ok(started.ok, await started.clone().text());
      const id = (await started.json()).execution_id;
      let record;
      for (let i = 0; i < 480; i += 1) {
        record = await (await api(`/api/execution/${id}`)).json();
        if (['completed', 'failed', 'cancelled'].includes(record.status)) break;
        await new Promise((done) => setTimeout(done, 250));
      }
      return record;
    };
    const imported = await runToEnd({ project_id: projectId });
    assert.equal(imported.status, 'completed', JSON.stringify(imported));

    // The user takes the kept PET away: nothing supplies it any more.
    const rvt = join(irondequoitDir, 'Irondequoit.rvt');
    const text = await readFile(rvt, 'utf8');
    assert.match(text, /:RedirectToFile IrondequoitGauge_kept\.rvt/);
    assert.doesNotMatch(text, /:RedirectToFile IrondequoitGauge\.rvt/);
    await writeFile(rvt, text.replace(/^.*:RedirectToFile IrondequoitGauge_kept\.rvt.*\r?\n/m, ''));

    await page.goto(`${tolvane.origin}/project/${projectId}/run`);
    const panel = page.getByTestId('run-preflight-blockers');
    const item = panel.getByTestId('blocker-item').filter({ hasText: ':Evaporation PET_DATA reads PET from the gauges' });
    await item.waitFor({ timeout: 30_000 });
    assert.equal(await item.getAttribute('data-severity'), 'error');
    await item.getByText(/^Irondequoit\.rvi, line 17 · /).waitFor();
    await shots('run-irondequoit-blocked');

    // The real Raven stops at its start with the same cause.
    const record = await runToEnd({ project_id: projectId, force: true });
    assert.equal(record.status, 'failed', JSON.stringify(record));
    assert.match(`${record.error ?? ''} ${record.message ?? ''}`, /PET/);
  });

  test('Diagnostics after the failed run: output checks not checked, errors counted as errors', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/results/diagnostics`);
    const card = page.getByTestId('last-run-card');
    await card.getByTestId('check-raven-log').waitFor({ timeout: 30_000 });
    assert.equal(await card.getByTestId('check-raven-log').getAttribute('data-state'), 'failed');
    for (const id of ['negative-flows', 'missing-values', 'storage', 'water-balance', 'numbers']) {
      assert.equal(await card.getByTestId(`check-${id}`).getAttribute('data-state'), 'not-checked', id);
    }
    assert.equal(await card.locator('[data-state="passed"]').count(), 0);
    await card.getByText(/checks had no output to read\./).waitFor();
    const notice = page.getByTestId('integrity-notice').first();
    await notice.locator('.mantine-Badge-label', { hasText: /^error$/ }).waitFor();
    await shots('results-diagnostics-failed-run');
  });
});
