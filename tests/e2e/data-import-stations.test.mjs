// A daily climate download of two stations, imported on a copy of the Nith model: Identify
// names both stations and waits for the user to pick one, and the quality step then reads
// the picked station's rows alone and says so. At 1000×700 in both themes. Skips where the
// fixtures are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, makeWritable, openModelFolder, removeDir, repoRoot, shotsInBothThemes, startSession, uploadToImportWizard } from './support/tolvane.mjs';

const shared = process.env.TOLVANE_SHARED_DIR || resolve(repoRoot, '../shared');
const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(shared, 'fixtures');
const source = join(fixtures, 'raven-models', 'Nith');
const skip = existsSync(source) ? false : `the shared fixtures are absent (${fixtures})`;

const day = (i) => new Date(Date.UTC(2002, 9, 1) + i * 86_400_000).toISOString().slice(0, 10);
const row = (cells) => `${cells.map((c) => `"${c}"`).join(',')}\r\n`;

/** The climate archive's daily layout as downloaded (BOM, CRLF, every cell quoted): 60 days of each station. */
function twoStations() {
  const header = ['Longitude (x)', 'Latitude (y)', 'Station Name', 'Climate ID', 'Date/Time', 'Year', 'Month', 'Day', 'Data Quality',
    'Max Temp (°C)', 'Max Temp Flag', 'Min Temp (°C)', 'Min Temp Flag', 'Mean Temp (°C)', 'Mean Temp Flag', 'Total Precip (mm)', 'Total Precip Flag'];
  let text = `\uFEFF${row(header)}`;
  for (const [lon, lat, name, id] of [['-81.00', '43.37', 'STRATFORD WWTP', '6148105'], ['-80.71', '43.68', 'GLEN ALLAN', '6142810']])
    for (let i = 0; i < 60; i += 1) {
      const d = day(i);
      const max = 15 - i * 0.2;
      text += row([lon, lat, name, id, d, d.slice(0, 4), d.slice(5, 7), d.slice(8, 10), '', max.toFixed(1), '', (max - 8).toFixed(1), '',
        (max - 4).toFixed(1), '', (i % 4 === 0 ? 2.2 : 0).toFixed(1), i === 4 ? 'T' : '']);
    }
  return text;
}

const SENTENCE = 'This file holds 2 stations: STRATFORD WWTP (Climate ID 6148105, 43.37, −81.00) and GLEN ALLAN (Climate ID 6142810, 43.68, −80.71).';

describe('a climate download of two stations', { skip }, () => {
  let session;
  let page;
  let modelDir;
  let projectId;

  const wizard = () => page.getByTestId('data-import-wizard');
  const button = (name) => wizard().getByRole('button', { name, exact: true });
  const atStep = (step) => page.waitForFunction((s) => document.querySelector('[data-testid="data-import-wizard"]')?.getAttribute('data-step') === String(s), step, { timeout: 10_000 })
    .catch(async (e) => { throw new Error(`${e.message}: ${await wizard().getByRole('alert').allTextContents()}`); });

  const shots = (name) => shotsInBothThemes(page, name);

  before(async () => {
    modelDir = join(await makeTempDir('tolvane-e2e-stations-'), 'Nith');
    await cp(source, modelDir, { recursive: true });
    await makeWritable(modelDir);
    session = await startSession();
    page = session.page;
    projectId = await openModelFolder(session.tolvane, modelDir);
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    if (modelDir) await removeDir(resolve(modelDir, '..'));
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('Identify names both stations and the import reads only the one picked', async () => {
    await uploadToImportWizard(page, session.tolvane.origin, projectId, { name: 'en_climate_daily_ON_P1D.csv', text: twoStations() });
    await button('Continue').click();
    await atStep(2);

    await wizard().getByText(SENTENCE, { exact: true }).waitFor();
    assert.equal(await wizard().getByText('Station: STRATFORD WWTP').count(), 0, 'no single station is named for a file of two');
    assert.ok(await button('Continue').isDisabled(), 'Identify waits for a station to be picked');
    await wizard().getByRole('combobox', { name: 'Station to import' }).click();
    await page.getByRole('option', { name: 'GLEN ALLAN (Climate ID 6142810, 43.68, −80.71)', exact: true }).click();
    await shots('import-stations-identify');
    await button('Continue').click();
    await atStep(3);
    await button('Run quality check').click();

    await atStep(4);
    const warnings = wizard().getByTestId('quality-warnings');
    await warnings.getByText(/only GLEN ALLAN \(Climate ID 6142810, 43\.68, −80\.71\) is imported: 60 of the file's 120 rows/).waitFor();
    await warnings.getByText(/1 day flagged T \(trace: too little precipitation to measure, on /).waitFor();
    await shots('import-stations-quality');
  });
});
