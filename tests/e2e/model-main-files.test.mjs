// The interface shows the files Raven reads, as the server answers them, in Chromium against
// `tolvane --serve`: a copy of Salmon_HBV named Salmon.rvi, Salmon.rvt, … with an old
// model.rvt beside them runs, and the setup's slots, the left panel and the run checks name
// Salmon.rvt, never the old copy.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readdir, rename, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, makeWritable, openModelFolder, removeDir, repoRoot, standInRaven, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || resolve(repoRoot, '../shared/fixtures');
const salmonSource = join(fixtures, 'raven-models', 'Salmon_HBV');
const skip = existsSync(salmonSource) ? false : `the shared fixtures are absent (${salmonSource})`;

// An old time series file left from before the data moved: a gauge, its data gone.
const OLD_MODEL_RVT = '# the gauge before its data moved\n:Gauge Salmon_old\n  :Latitude 54.1\n  :Longitude -122.7\n  :Elevation 606\n:EndGauge\n';

let session;
let modelsDir;
let projectId;

describe('a folder with Salmon.rvi, Salmon.rvt and an old model.rvt', { skip }, () => {
  before(async () => {
    assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
    modelsDir = await makeTempDir('tolvane-e2e-main-files-');
    const folder = join(modelsDir, 'Salmon');
    await cp(salmonSource, folder, { recursive: true });
    await makeWritable(folder);
    for (const name of await readdir(folder)) {
      if (name.startsWith('raven-hbv-salmon.')) await rename(join(folder, name), join(folder, name.replace('raven-hbv-salmon', 'Salmon')));
    }
    await writeFile(join(folder, 'model.rvt'), OLD_MODEL_RVT);
    session = await startSession();
    const saved = await session.api('/api/settings/raven', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ executable_path: standInRaven }) });
    assert.ok(saved.ok, await saved.text());
    projectId = await openModelFolder(session.tolvane, folder);
    await session.page.goto(session.tolvane.url);
    await session.page.getByRole('heading', { name: 'Projects' }).waitFor();
  });

  after(async () => {
    await session?.close();
    await removeDir(modelsDir);
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('the slots and the left panel name Salmon.rvt, and the old model.rvt is not read', async () => {
    const { page, tolvane } = session;
    await page.goto(`${tolvane.origin}/project/${projectId}/config`);
    const slot = page.getByTestId('slot-rvt');
    await slot.getByText('Salmon.rvt', { exact: true }).waitFor();
    assert.equal(await slot.getByText('Configured').count(), 1);
    const panel = page.locator('.panel-cards');
    await panel.getByRole('link', { name: 'Salmon.rvt Time series data' }).waitFor();
    await panel.locator('[data-unread]', { hasText: 'model.rvt' }).waitFor();
  });

  test('the run is enabled, with no word of a missing forcing source', async () => {
    const { page, tolvane } = session;
    await page.goto(`${tolvane.origin}/project/${projectId}/run`);
    await page.getByTestId('run-view').waitFor();
    await page.getByTestId('run-control').getByRole('button', { name: 'Run model', disabled: false }).waitFor({ timeout: 30_000 });
    assert.equal(await page.getByText('Fix model setup').count(), 0);
    assert.equal(await page.getByText(/No gauge forcing sources|No forcing data found/).count(), 0);
  });
});
