// EnSim tables (.tb0) in the data view, on a copy of the Irondequoit model whose gauge reads
// one of them through :EnsimTimeSeries: the header is read as the program's EnSim reader reads
// it (:ColumnName, :StartTime, :DeltaT), every column can be charted, and the view says which
// table the model reads and which no model file names.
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

/** A daily EnSim table as Raven reads one, its rows stamped at the end of each day. */
function ensimTable(days) {
  const lines = [
    '#########################################################################',
    ':FileType tb0  ASCII  EnSim 1.0',
    '#',
    ':Application   EnSimHydrologic',
    ':Version       2.1.23',
    ':WrittenBy     a forcing script',
    ':CreationDate  2020-01-01',
    '#',
    '#------------------------------------------------------------------------',
    ':ColumnMetaData',
    '  :ColumnName PRECIP TEMP_MAX TEMP_MIN',
    '  :ColumnUnits mm/d C C',
    '  :ColumnType float float float',
    ':EndColumnMetaData',
    ':StartTime 2000/01/02 00:00:00.000',
    ':DeltaT 24:00:00.000',
    ':Format PeriodEnding',
    ':EndHeader',
  ];
  for (let i = 0; i < days; i += 1) lines.push(`${((i * 1.3) % 7).toFixed(2)}  ${(10 + (i % 5)).toFixed(1)}  ${(-2 - (i % 3)).toFixed(1)}`);
  return `${lines.join('\n')}\n`;
}

describe('EnSim tables in the data view', { skip }, () => {
  let storeDir;
  let modelDir;
  let tolvane;
  let browser;
  let page;
  let projectId;
  const pageErrors = [];

  const api = (path) => fetch(`${tolvane.origin}${path}`, { headers: { Authorization: `Bearer ${tolvane.token}` } });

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

  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    modelDir = join(await makeTempDir('tolvane-e2e-ensim-'), 'Irondequoit');
    await cp(source, modelDir, { recursive: true });
    await makeWritable(modelDir);
    // The gauge reads its temperatures from an EnSim table beside its text forcing.
    const rvt = join(modelDir, 'Irondequoit.rvt');
    await writeFile(rvt, (await readFile(rvt, 'utf8')).replace(':RedirectToFile IrondequoitGauge.rvt', ':RedirectToFile IrondequoitGauge.rvt\n  :EnsimTimeSeries GaugeTemps.tb0'));
    await writeFile(join(modelDir, 'GaugeTemps.tb0'), ensimTable(40));
    await writeFile(join(modelDir, 'OldForcing.tb0'), ensimTable(10));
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

  test('the series routes read a table by its header: a time stamp per row, one column per :ColumnName', async () => {
    const preview = await api(`/api/data/${projectId}/preview?file_name=GaugeTemps.tb0&rows=3`);
    assert.ok(preview.ok, await preview.clone().text());
    assert.deepEqual(await preview.json(), [
      { timestamp: '2000-01-01', PRECIP: 0, TEMP_MAX: 10, TEMP_MIN: -2 },
      { timestamp: '2000-01-02', PRECIP: 1.3, TEMP_MAX: 11, TEMP_MIN: -3 },
      { timestamp: '2000-01-03', PRECIP: 2.6, TEMP_MAX: 12, TEMP_MIN: -4 },
    ]);
    const series = await api(`/api/data/${projectId}/timeseries?file_name=GaugeTemps.tb0&timestamp_col=timestamp&value_col=TEMP_MIN`);
    assert.ok(series.ok, await series.clone().text());
    const body = await series.json();
    assert.equal(body.timestamps.length, 40);
    assert.equal(body.timestamps.at(-1), '2000-02-09');
    assert.deepEqual(body.values.slice(0, 4), [-2, -3, -4, -2]);

    const catalog = await (await api(`/api/data/${projectId}/catalog`)).json();
    const entry = (name) => catalog.files.find((f) => f.name === name);
    assert.equal(entry('GaugeTemps.tb0').format, 'ensim');
    assert.deepEqual(entry('GaugeTemps.tb0').columns, ['PRECIP', 'TEMP_MAX', 'TEMP_MIN']);
    assert.equal(entry('GaugeTemps.tb0').read_by_model, true);
    assert.equal(entry('GaugeTemps.tb0').read_through, 'Irondequoit.rvt');
    assert.equal(entry('OldForcing.tb0').read_by_model, false);
    // The model's own text forcing is read too, through its redirect.
    assert.equal(entry('IrondequoitGauge.rvt')?.read_by_model ?? true, true);
  });

  test('the data view names the table, charts each of its columns and says the model reads it', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/data/${encodeURIComponent('GaugeTemps.tb0')}`);
    const view = page.getByTestId('data-file-view');
    await view.waitFor();
    await view.getByText('EnSim table (PRECIP, TEMP_MAX, TEMP_MIN)', { exact: true }).waitFor();
    await view.getByText('Model input, named in Irondequoit.rvt', { exact: true }).waitFor();
    // Read by the model already: nothing to attach.
    await page.getByTestId('data-file-wired').getByText('In the model through Irondequoit.rvt').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Attach to model' }).count(), 0);
    const series = page.getByTestId('data-series');
    await series.getByTestId('data-series-chart').locator('canvas, svg').first().waitFor();
    await series.getByTestId('series-period').getByText('2000-01-01 to 2000-02-09').waitFor();
    await series.getByTestId('series-records').getByText('40 (daily)').waitFor();
    assert.equal(await page.getByText(/Could not read the series/).count(), 0);
    // The preview shows the rows, not the header cut into columns.
    const headers = await page.getByTestId('data-preview-table').locator('thead th').allTextContents();
    assert.deepEqual(headers, ['timestamp', 'PRECIP', 'TEMP_MAX', 'TEMP_MIN']);
    await shots('data-ensim-read');

    // Another column is charted on its own.
    const column = page.getByRole('combobox', { name: 'Column' });
    assert.equal(await column.inputValue(), 'PRECIP');
    await column.click();
    await page.getByRole('option', { name: 'TEMP_MIN', exact: true }).click();
    await series.locator('[aria-label="TEMP_MIN over time"]').first().waitFor();
    // Each column with the unit its header gives.
    await series.getByTestId('series-unit').getByText('C', { exact: true }).waitFor();
    await shots('data-ensim-column');
  });

  test('a table no model file names is not called model input', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/data/${encodeURIComponent('OldForcing.tb0')}`);
    const view = page.getByTestId('data-file-view');
    await view.waitFor();
    await view.getByText('Not read by the model: no model file names it', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Attach to model' }).waitFor();
    assert.equal(await view.getByText('Model input', { exact: true }).count(), 0);
    await page.getByTestId('data-series').getByTestId('series-records').getByText('10 (daily)').waitFor();
    await shots('data-ensim-unread');
  });
});
