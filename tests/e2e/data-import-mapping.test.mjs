// The import wizard writes what the user mapped, on a copy of the Irondequoit model given three
// gauges: a changed type takes its matching column again, a generic table maps its further
// columns in the same pass, Quality and Write name each source column, its unit and the
// gauge, the user picks the gauge, the rewritten CRLF .rvt stays CRLF, a maximum column
// below its minimum is refused before anything is written, and a flow download's parameter
// code is not taken for its values.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, launchChromium, makeTempDir, makeWritable, openModelFolder, removeDir, repoRoot, setTheme, startTolvane } from './support/tolvane.mjs';

const shared = process.env.TOLVANE_SHARED_DIR || resolve(repoRoot, '../shared');
const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(shared, 'fixtures');
const source = join(fixtures, 'raven-models', 'Irondequoit');
const skip = existsSync(source) ? false : `the shared fixtures are absent (${source})`;
const MAIN_RVT = 'Irondequoit.rvt';

const day = (i) => new Date(Date.UTC(2021, 2, 1) + i * 86_400_000).toISOString().slice(0, 10);

/** A plain table of daily precipitation and temperatures; `swapped` puts the minimum in the maximum's column. */
function weatherTable(days, swapped = false) {
  const lines = ['Date,Precip (mm),Tmax (C),Tmin (C)'];
  for (let i = 0; i < days; i += 1) {
    const [max, min] = [(8 + (i % 6)).toFixed(1), (-4 + (i % 3)).toFixed(1)];
    lines.push(`${day(i)},${((i * 2.3) % 11).toFixed(1)},${swapped ? min : max},${swapped ? max : min}`);
  }
  return `${lines.join('\n')}\n`;
}

/** A year of daily flow as the hydrometric service downloads it: PARAM 1 (discharge) on every row, three values empty. */
const FLOW_DAYS = 365;
const EMPTY_FLOW = new Set([40, 41, 200]);
const flowValue = (i) => (EMPTY_FLOW.has(i) ? '' : (12 + 9 * Math.sin(i / 30) + (i % 5) * 0.25).toFixed(3));
function flowDownload() {
  const lines = ['"ID","PARAM","Date","Value","SYM"'];
  for (let i = 0; i < FLOW_DAYS; i += 1) lines.push(`"02GA034",1,${new Date(Date.UTC(2003, 0, 1 + i)).toISOString().slice(0, 10)},${flowValue(i)},`);
  return `${lines.join('\r\n')}\r\n`;
}

/** Two more stations beside the model's own gauge, written with the file's CRLF endings. */
const moreGauges = (name, lat) => [`:Gauge ${name}`, `  :Latitude ${lat}`, '  :Longitude -77.5', '  :Elevation 150', '  :RedirectToFile IrondequoitGauge.rvt', ':EndGauge'].join('\r\n');

describe('an import that maps what the user picked, on a model of three gauges', { skip }, () => {
  let storeDir;
  let modelDir;
  let tolvane;
  let browser;
  let page;
  let projectId;
  const pageErrors = [];

  async function shots(name) {
    await page.mouse.move(995, 695);
    for (const [width, height, suffix] of [[1000, 700, ''], [1440, 900, '-1440']]) {
      await page.setViewportSize({ width, height });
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
  const atStep = (step) => page.waitForFunction((s) => document.querySelector('[data-testid="data-import-wizard"]')?.getAttribute('data-step') === String(s), step, { timeout: 10_000 })
    .catch(async (e) => { throw new Error(`${e.message}: ${await wizard().getByRole('alert').allTextContents()}`); });
  const combo = (name) => wizard().getByRole('combobox', { name, exact: true });
  async function pick(name, option) {
    await combo(name).click();
    await page.getByRole('option', { name: option, exact: true }).click();
  }

  async function openWith(name, text) {
    await page.goto(`${tolvane.origin}/project/${projectId}/config`);
    await page.getByRole('button', { name: 'Import data' }).first().click();
    await wizard().waitFor();
    await atStep(1);
    await wizard().locator('input[type=file]').setInputFiles({ name, mimeType: 'text/csv', buffer: Buffer.from(text) });
    await page.waitForFunction(() => {
      const w = document.querySelector('[data-testid="data-import-wizard"]');
      const next = [...(w?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Continue');
      return next && !next.disabled;
    });
    await button('Continue').click();
    await atStep(2);
    await button('Continue').click();
    await atStep(3);
  }

  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    modelDir = join(await makeTempDir('tolvane-e2e-mapping-'), 'Irondequoit');
    await cp(source, modelDir, { recursive: true });
    await makeWritable(modelDir);
    const rvt = join(modelDir, MAIN_RVT);
    const text = await readFile(rvt, 'utf8');
    assert.match(text, /\r\n/, 'the fixture .rvt is written with CRLF');
    await writeFile(rvt, text.replace(':EndGauge\r\n', `:EndGauge\r\n${moreGauges('Station2', 43.1)}\r\n${moreGauges('Station3', 43.2)}\r\n`));
    tolvane = await startTolvane({ storeDir });
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.setViewportSize({ width: 1000, height: 700 });
    projectId = await openModelFolder(tolvane, modelDir);
    await page.goto(tolvane.url);
  });

  after(async () => {
    await browser?.close();
    await tolvane?.stop();
    await removeDir(storeDir);
    if (modelDir) await removeDir(resolve(modelDir, '..'));
    assert.deepEqual(pageErrors, []);
  });

  test('a changed type takes its column, the further columns come along, and the picked gauge gets them', async () => {
    const before = await readFile(join(modelDir, MAIN_RVT), 'utf8');
    await openWith('weather.csv', weatherTable(30));
    assert.equal(await combo('Value column').inputValue(), 'Precip (mm)');
    assert.equal(await combo('Tmax (C)').inputValue(), 'TEMP_MAX');
    assert.equal(await combo('Tmin (C)').inputValue(), 'TEMP_MIN');
    // Temperature chosen: its column is the value column, and precipitation a further one.
    await pick('Semantic type', 'Temperature (TEMP_MAX / TEMP_MIN)');
    assert.equal(await combo('Value column').inputValue(), 'Tmax (C)');
    assert.equal(await combo('Precip (mm)').inputValue(), 'PRECIP');
    assert.equal(await combo('Tmin (C)').inputValue(), 'TEMP_MIN');
    await shots('data-import-map-columns');
    await button('Run quality check').click();

    await atStep(4);
    const sources = async () => (await wizard().getByTestId('series-source').allTextContents()).sort();
    assert.deepEqual(await sources(), ['From column “Precip (mm)” in mm/d', 'From column “Tmax (C)” in deg_C', 'From column “Tmin (C)” in deg_C']);
    await shots('data-import-quality-sources');
    await button('Continue to write').click();

    await atStep(6);
    // Three gauges: nothing is written until the user picks one.
    assert.ok(await button('Write Raven input').isDisabled());
    await wizard().getByText('The model has 3 gauges: choose the one these data are for.').waitFor();
    await pick('Gauge', 'Station2');
    await wizard().getByTestId('gauge-plan').getByText('What gauge Station2 reads after the write').waitFor();
    assert.deepEqual(await sources(), [
      'From column “Precip (mm)” in mm/d, to gauge Station2',
      'From column “Tmax (C)” in deg_C, to gauge Station2',
      'From column “Tmin (C)” in deg_C, to gauge Station2',
    ]);
    assert.equal(await readFile(join(modelDir, MAIN_RVT), 'utf8'), before);
    await wizard().getByTestId('write-consent').check();
    await shots('data-import-write-gauge');
    await button('Write Raven input').click();

    await atStep(7);
    const artifacts = await wizard().getByTestId('import-artifacts').locator('li').allTextContents();
    const fragment = artifacts.find((a) => a !== MAIN_RVT && !a.endsWith('_kept.rvt'));
    assert.ok(fragment, JSON.stringify(artifacts));
    const after = await readFile(join(modelDir, MAIN_RVT), 'utf8');
    // Every line of the rewritten file still ends in CRLF.
    assert.equal(after.split('\n').length - 1, after.split('\r\n').length - 1, 'a line lost its CR');
    // The new file is read by Station2, and the model's own gauge keeps its data.
    const gauges = after.split(/^:Gauge/m).slice(1);
    assert.ok(gauges[0].includes(':RedirectToFile IrondequoitGauge.rvt'), gauges[0]);
    assert.ok(!gauges[0].includes(fragment), gauges[0]);
    assert.ok(gauges[1].startsWith(' Station2') && gauges[1].includes(`:RedirectToFile ${fragment}`), gauges[1]);
    assert.ok(!gauges[2].includes(fragment), gauges[2]);
    // Each column went in as what it was mapped to.
    const written = await readFile(join(modelDir, fragment), 'utf8');
    const params = /:Parameters[ ,]+(.*)/.exec(written)?.[1].split(/[ ,]+/).filter(Boolean);
    const units = written.split(/\r?\n/);
    const first = units[units.findIndex((l) => l.trim().startsWith(':Units')) + 1].trim().split(/[ ,]+/);
    const value = (name) => Number(first[params.indexOf(name)]);
    assert.deepEqual([value('TEMP_MAX'), value('TEMP_MIN'), value('PRECIP')], [8, -4, 0], written.slice(0, 400));
    await button('Close wizard').click();
  });

  test('a single day whose maximum lies below its minimum is asked about before the write', async () => {
    const lines = weatherTable(30).split('\n');
    lines[6] = `${day(5)},1.0,-5.0,2.0`;
    await openWith('one_day.csv', lines.join('\n'));
    await pick('Semantic type', 'Temperature (TEMP_MAX / TEMP_MIN)');
    await button('Run quality check').click();
    await atStep(4);
    await wizard().getByTestId('quality-warnings').getByText(/^TEMP_MAX lies below TEMP_MIN on 1 of 30 days, the first 2021-03-06/).waitFor();
    await button('Continue to write').click();
    await atStep(6);
    await pick('Gauge', 'Station3');
    const doubts = wizard().getByTestId('write-doubts');
    await doubts.getByText(/^TEMP_MAX lies below TEMP_MIN on 1 of 30 days, the first 2021-03-06 \(-5 in column "Tmax \(C\)", 2 in column "Tmin \(C\)"\)/).waitFor();
    assert.ok(await button('Write Raven input').isDisabled(), 'asked first');
    await doubts.scrollIntoViewIfNeeded();
    await shots('data-import-write-doubts');
    await wizard().getByTestId('write-consent').check();
    assert.ok(await button('Write Raven input').isEnabled());
    await page.keyboard.press('Escape');
    await page.getByTestId('wizard-leave').getByRole('button', { name: 'Leave the import' }).click();
    await wizard().waitFor({ state: 'detached' });
  });

  test('a maximum column below its minimum is refused before the write, naming both columns', async () => {
    const before = await readFile(join(modelDir, MAIN_RVT), 'utf8');
    await openWith('swapped.csv', weatherTable(30, true));
    await pick('Semantic type', 'Temperature (TEMP_MAX / TEMP_MIN)');
    await button('Run quality check').click();
    const alert = wizard().getByRole('alert');
    await alert.getByText(/^TEMP_MAX lies below TEMP_MIN on 30 of 30 days, the first 2021-03-01 \(-4 in column "Tmax \(C\)", 8 in column "Tmin \(C\)"\)\./).waitFor();
    await atStep(3);
    await shots('data-import-refused-temperatures');
    assert.equal(await readFile(join(modelDir, MAIN_RVT), 'utf8'), before);
    await page.keyboard.press('Escape');
    await page.getByTestId('wizard-leave').getByRole('button', { name: 'Leave the import' }).click();
    await wizard().waitFor({ state: 'detached' });
  });

  test('a flow download’s value column is Value, not its parameter code, and the written series is that column', async () => {
    await openWith('02GA034_daily_flow.csv', flowDownload());
    assert.equal(await combo('Value column').inputValue(), 'Value');
    // The code picked as the values: Quality names it.
    await pick('Value column', 'PARAM');
    await button('Run quality check').click();
    await atStep(4);
    await wizard().getByTestId('series-one-value').getByText(/^Every value in PARAM is 1, from 2003-01-01 to 2003-12-31/).waitFor();
    await button('Back').click();
    await atStep(3);
    await pick('Value column', 'Value');
    await button('Run quality check').click();
    await atStep(4);
    const report = wizard().getByTestId('continuity-report');
    await report.getByText('From column “Value” in m3/s', { exact: false }).waitFor();
    assert.match(await report.textContent(), /3 null values/);
    assert.equal(await wizard().getByTestId('series-one-value').count(), 0);
    await button('Continue to write').click();

    await atStep(6);
    const consent = wizard().getByTestId('write-consent');
    if (await consent.count()) await consent.check();
    await button('Write Raven input').click();
    await atStep(7);
    const artifacts = await wizard().getByTestId('import-artifacts').locator('li').allTextContents();
    const observed = artifacts.find((a) => a.startsWith('observed_hydrograph_'));
    assert.ok(observed, JSON.stringify(artifacts));
    const lines = (await readFile(join(modelDir, observed), 'utf8')).split(/\r?\n/).map((l) => l.trim());
    const header = lines.findIndex((l) => l.startsWith(':ObservationData'));
    assert.match(lines[header + 1], /^2003-01-01 00:00:00 1(\.0)? 366$/);
    const written = lines.slice(header + 2, header + 2 + FLOW_DAYS).map(Number);
    assert.deepEqual(written, Array.from({ length: FLOW_DAYS }, (_, i) => (EMPTY_FLOW.has(i) ? -1.2345 : Number(flowValue(i)))));
    await button('Close wizard').click();
  });
});
