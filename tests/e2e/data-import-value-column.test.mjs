// A daily flow download whose rows carry a parameter code beside the values ("ID","PARAM",
// "Date","Value","SYM", PARAM 1 on every row): the Map step's value column is Value, not the
// code, and the observation file written holds the file's Value column, its empty cells blank.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchChromium, makeTempDir, makeWritable, openModelFolder, removeDir, repoRoot, startTolvane } from './support/tolvane.mjs';

const shared = process.env.TOLVANE_SHARED_DIR || resolve(repoRoot, '../shared');
const source = join(process.env.TOLVANE_FIXTURES_DIR || join(shared, 'fixtures'), 'raven-models', 'Irondequoit');
const skip = existsSync(source) ? false : `the shared fixtures are absent (${source})`;

const DAYS = 365;
const EMPTY = new Set([40, 41, 200]);
const day = (i) => new Date(Date.UTC(2003, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
const flow = (i) => (EMPTY.has(i) ? '' : (12 + 9 * Math.sin(i / 30) + (i % 5) * 0.25).toFixed(3));

function flowDownload() {
  const lines = ['"ID","PARAM","Date","Value","SYM"'];
  for (let i = 0; i < DAYS; i += 1) lines.push(`"02GA034",1,${day(i)},${flow(i)},`);
  return `${lines.join('\r\n')}\r\n`;
}

describe('a flow download with a parameter column', { skip }, () => {
  let storeDir;
  let modelDir;
  let tolvane;
  let browser;
  let page;
  let projectId;
  const pageErrors = [];

  const wizard = () => page.getByTestId('data-import-wizard');
  const button = (name) => wizard().getByRole('button', { name, exact: true });
  const atStep = (step) => page.waitForFunction((s) => document.querySelector('[data-testid="data-import-wizard"]')?.getAttribute('data-step') === String(s), step, { timeout: 10_000 })
    .catch(async (e) => { throw new Error(`${e.message}: ${await wizard().getByRole('alert').allTextContents()}`); });
  const enabled = (name) => page.waitForFunction((label) => {
    const b = [...(document.querySelector('[data-testid="data-import-wizard"]')?.querySelectorAll('button') ?? [])].find((x) => x.textContent === label);
    return b && !b.disabled;
  }, name, { timeout: 10_000 }).catch(async (e) => { throw new Error(`${e.message}: ${await wizard().textContent()}`); });

  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    modelDir = join(await makeTempDir('tolvane-e2e-value-column-'), 'Irondequoit');
    await cp(source, modelDir, { recursive: true });
    await makeWritable(modelDir);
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

  test('the value column is Value, and the written series is the file’s Value column', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/config`);
    await page.getByRole('button', { name: 'Import data' }).first().click();
    await wizard().waitFor();
    await wizard().locator('input[type=file]').setInputFiles({ name: '02GA034_daily_flow.csv', mimeType: 'text/csv', buffer: Buffer.from(flowDownload()) });
    await enabled('Continue');
    assert.deepEqual(await wizard().getByRole('alert').allTextContents(), []);
    await button('Continue').click();
    await atStep(2);
    await enabled('Continue');
    await button('Continue').click();
    await atStep(3);
    assert.equal(await wizard().getByRole('combobox', { name: 'Value column', exact: true }).inputValue(), 'Value');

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
    await enabled('Write Raven input');
    await button('Write Raven input').click();
    await atStep(7);

    const artifacts = await wizard().getByTestId('import-artifacts').locator('li').allTextContents();
    const observed = artifacts.find((a) => a.startsWith('observed_hydrograph_'));
    assert.ok(observed, JSON.stringify(artifacts));
    const lines = (await readFile(join(modelDir, observed), 'utf8')).split(/\r?\n/).map((l) => l.trim());
    const header = lines.findIndex((l) => l.startsWith(':ObservationData'));
    assert.match(lines[header + 1], /^2003-01-01 00:00:00 1(\.0)? 366$/);
    const written = lines.slice(header + 2, header + 2 + DAYS).map(Number);
    const expected = Array.from({ length: DAYS }, (_, i) => (EMPTY.has(i) ? -1.2345 : Number(flow(i))));
    assert.deepEqual(written, expected);
    await button('Close wizard').click();
  });
});
