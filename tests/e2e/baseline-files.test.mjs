// Compare and the stress surface measure scenarios against a baseline of the same model files,
// with the real Raven on a copy of the Irondequoit model: the project is run, its .rvp is then
// changed (as an apply writes it), and a batch started now runs the baseline beside its jobs
// on the changed files, so that the comparison's baseline is that run. A later change of the
// files is named in Compare and on the stress surface with both times, and "Run baseline"
// brings it up to date.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, launchChromium, makeTempDir, makeWritable, removeDir, repoRoot, setTheme, startTolvane } from './support/tolvane.mjs';

const shared = process.env.TOLVANE_SHARED_DIR || resolve(repoRoot, '../shared');
const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(shared, 'fixtures');
const source = join(fixtures, 'raven-models', 'Irondequoit');
const realRaven = join(shared, 'engines', 'raven', 'Raven');
const skip = !existsSync(source) ? `the shared fixtures are absent (${source})` : !existsSync(realRaven) ? `the real Raven is absent (${realRaven})` : false;
const json = { 'Content-Type': 'application/json' };
const until = (ms) => new Promise((done) => setTimeout(done, ms));

describe('the baseline of Compare and the stress surface, with the real Raven', { skip, timeout: 15 * 60_000 }, () => {
  let storeDir;
  let modelDir;
  let tolvane;
  let browser;
  let page;
  let projectId;
  const ids = {};
  const pageErrors = [];

  const api = (path, init = {}) => fetch(`${tolvane.origin}${path}`, { ...init, headers: { Authorization: `Bearer ${tolvane.token}`, ...(init.headers ?? {}) } });
  const apiJson = async (path, init) => {
    const answer = await api(path, init);
    assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
    return answer.json();
  };
  const post = (path, body) => apiJson(path, { method: 'POST', headers: json, body: body === undefined ? undefined : JSON.stringify(body) });
  const at = (path) => `${tolvane.origin}/project/${projectId}${path}`;

  async function executionEnded(id) {
    for (let i = 0; i < 1200; i += 1) {
      const run = await apiJson(`/api/execution/${id}`);
      if (['completed', 'failed', 'cancelled'].includes(run.status)) return run;
      await until(250);
    }
    throw new Error(`run ${id} did not end`);
  }
  async function batchEnded(id) {
    for (let i = 0; i < 1200; i += 1) {
      const batch = await apiJson(`/api/scenarios/batch/${id}`);
      if (!['running', 'pending'].includes(batch.status)) return batch;
      await until(250);
    }
    throw new Error(`batch ${id} did not end`);
  }
  /** The baseline's mean flow as the comparison gives it. */
  async function baselineMean() {
    const answer = await post(`/api/scenarios/compare?scenario_ids=${ids.warm}&metrics=NSE`);
    const baseline = answer.scenarios.find((s) => s.baseline) ?? answer.baseline;
    return baseline?.flow_summary?.mean ?? null;
  }
  /** Sets MELT_FACTOR in the .rvp, as applying a calibration writes it. */
  async function setMeltFactor(value) {
    const rvp = join(modelDir, 'Irondequoit.rvp');
    const text = await readFile(rvp, 'utf8');
    const next = text.replace(/(\[DEFAULT\],\s*2\.09,\s*)[\d.]+/, `$1${value}`);
    assert.notEqual(next, text, 'the .rvp holds the MELT_FACTOR row');
    // A second apart from the run, so that file times tell them apart.
    await until(1100);
    await writeFile(rvp, next);
  }

  async function shots(name) {
    await page.mouse.move(995, 695);
    await page.waitForFunction(() => document.querySelectorAll('.mantine-Notification-root').length === 0, null, { timeout: 60_000 }).catch(() => {});
    for (const [width, height, suffix] of [[1000, 700, ''], [1440, 900, '-1440']]) {
      await page.setViewportSize({ width, height });
      for (const mode of ['light', 'dark']) {
        await setTheme(page, mode);
        await page.waitForTimeout(400);
        await page.screenshot({ path: await artifactPath(`${name}${suffix}-${mode}.png`) });
      }
    }
    await page.setViewportSize({ width: 1000, height: 700 });
    await setTheme(page, 'light');
  }

  before(async () => {
    storeDir = await makeTempDir('tolvane-e2e-store-');
    modelDir = join(await makeTempDir('tolvane-e2e-baseline-'), 'Irondequoit');
    await cp(source, modelDir, { recursive: true });
    await makeWritable(modelDir);
    tolvane = await startTolvane({ storeDir });
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    page.setDefaultTimeout(60_000);
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.setViewportSize({ width: 1000, height: 700 });
    await apiJson('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: realRaven }) });
    projectId = (await post('/api/projects/open-folder', { path: modelDir })).id;
    const first = await post('/api/execution', { project_id: projectId });
    assert.equal((await executionEnded(first.execution_id)).status, 'completed');
    ids.warm = (await post('/api/scenarios/create', { name: 'Warm', scenario_type: 'climate_change', parameters: { temperature_delta: 2 }, base_project_id: projectId })).id;
    const stress = await post('/api/scenarios/create', {
      name: 'Grid',
      scenario_type: 'climate_change',
      parameters: { stress_grid: { temperature_deltas: [0, 2], precipitation_factors: [1] } },
      base_project_id: projectId,
    });
    ids.group = stress.stress_group;
    ids.members = stress.ensemble_member_ids;
    await page.goto(tolvane.url);
  });

  after(async () => {
    await browser?.close();
    await tolvane?.stop();
    await removeDir(storeDir);
    if (modelDir) await removeDir(resolve(modelDir, '..'));
    assert.deepEqual(pageErrors, []);
  });

  test('a batch started after the model files changed runs the baseline on them beside its jobs', async () => {
    const before = await baselineMean();
    assert.ok(typeof before === 'number', `the first run is the baseline: ${before}`);
    await setMeltFactor(2.5);
    const batch = await post('/api/scenarios/batch/create', { name: 'After the apply', scenario_ids: [ids.warm, ...ids.members], max_concurrent: 2 });
    assert.equal(batch.baseline_run?.reason, 'stale', JSON.stringify(batch.baseline_run));
    assert.ok(batch.baseline_run.execution_id, JSON.stringify(batch.baseline_run));
    assert.equal((await batchEnded(batch.batch_id)).status, 'complete');
    assert.equal((await executionEnded(batch.baseline_run.execution_id)).status, 'completed');
    // The baseline is now a run of the changed files: Raven's flows moved with MELT_FACTOR.
    const after = await baselineMean();
    assert.ok(typeof after === 'number' && after !== before, `baseline mean ${before} → ${after}`);
    // A batch on files the baseline ran on starts no other baseline.
    const again = await post('/api/scenarios/batch/create', { name: 'Same files', scenario_ids: [ids.warm], max_concurrent: 1 });
    assert.equal(again.baseline_run, null);
    await batchEnded(again.batch_id);

    await page.goto(at(`/scenarios?compare=${ids.warm}`));
    await page.getByTestId('flow-table').waitFor();
    await page.getByTestId('compare-view').getByText('Pick scenarios above', { exact: false }).waitFor({ state: 'detached' });
    // Every answer the view asked for is in: a note it would show is drawn by now.
    await page.waitForLoadState('networkidle');
    assert.equal(await page.getByTestId('baseline-stale').count(), 0, 'the baseline is a run of the files as they are');
  });

  test('Compare and the stress surface name the files saved after the baseline run, with both times, and run it', async () => {
    await setMeltFactor(3.1);
    await page.goto(at(`/scenarios?compare=${ids.warm}`));
    const note = page.getByTestId('baseline-stale');
    await note.waitFor();
    const text = await note.textContent();
    assert.match(text, /^The baseline run started \S+ \d\d:\d\d, before Irondequoit\.rvp \(saved \S+ \d\d:\d\d\) was changed: it is a run of the earlier files/);
    await note.scrollIntoViewIfNeeded();
    await shots('scenarios-compare-baseline-stale');

    await page.goto(at(`/scenarios?tab=stress&stress=${ids.group}`));
    const surfaceNote = page.getByTestId('stress-surface').getByTestId('baseline-stale');
    await surfaceNote.waitFor();
    await surfaceNote.scrollIntoViewIfNeeded();
    // The same baseline sentence; each view then names its own runs left on the older files.
    const baselinePart = (t) => t.split('Running the baseline alone')[0];
    const surfaceText = await surfaceNote.textContent();
    assert.equal(baselinePart(surfaceText), baselinePart(text));
    assert.match(text, /Running the baseline alone leaves “Warm” on older model files/);
    assert.match(surfaceText, /Running the baseline alone leaves “Grid · /);
    await shots('scenarios-stress-baseline-stale');

    const before = await baselineMean();
    await surfaceNote.getByRole('button', { name: 'Run baseline' }).click();
    await page.getByTestId('stress-surface').getByTestId('baseline-stale').waitFor({ state: 'detached', timeout: 180_000 });
    await page.getByTestId('stress-surface').getByTestId('baseline-running').waitFor({ state: 'detached', timeout: 180_000 });
    assert.notEqual(await baselineMean(), before);
    await page.goto(at(`/scenarios?compare=${ids.warm}`));
    await page.getByTestId('flow-table').waitFor();
    // Every answer the view asked for is in: a note it would show is drawn by now.
    await page.waitForLoadState('networkidle');
    assert.equal(await page.getByTestId('baseline-stale').count(), 0);
    await shots('scenarios-compare-baseline-current');
  });

  test('the batch list marks the runs made on other model files and the spread offers to run them again', async () => {
    // Every scenario run so far was made before MELT_FACTOR became 3.1.
    await page.goto(at('/scenarios?tab=batches'));
    const latest = page.getByTestId('batch').first();
    const control = latest.getByRole('button').first();
    if ((await control.getAttribute('aria-expanded')) !== 'true') await control.click();
    await latest.getByTestId('job-other-files').first().waitFor();
    const note = latest.getByTestId('other-files-note');
    await note.getByText(/^“Warm” was run on other model files than the model has now/).waitFor();
    await note.getByRole('button', { name: 'Run it again' }).waitFor();
    await note.scrollIntoViewIfNeeded();
    await shots('scenarios-batch-other-files');

    await page.goto(at(`/scenarios?tab=spread&compare=${[ids.warm, ...ids.members].join(',')}`));
    const spreadNote = page.getByTestId('other-files-note');
    await spreadNote.waitFor();
    await spreadNote.getByRole('button', { name: 'Run them again' }).waitFor();
    await spreadNote.scrollIntoViewIfNeeded();
    await shots('scenarios-spread-other-files');
    await spreadNote.getByRole('button', { name: 'Run them again' }).click();
    await page.getByText('Batch started').waitFor();
    const [rerun] = await apiJson(`/api/scenarios/batch/list?project_id=${projectId}`);
    assert.deepEqual(rerun.jobs.map((j) => j.scenario_id).sort(), [ids.warm, ...ids.members].sort());
    assert.equal((await batchEnded(rerun.batch_id)).status, 'complete');
    await page.goto(at(`/scenarios?tab=spread&compare=${[ids.warm, ...ids.members].join(',')}`));
    await page.getByTestId('spread-chart').waitFor();
    // Every answer the view asked for is in: a note it would show is drawn by now.
    await page.waitForLoadState('networkidle');
    assert.equal(await page.getByTestId('other-files-note').count(), 0, 'the runs are on the model files as they are');
  });
});
