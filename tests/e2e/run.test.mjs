// Running a model from the interface in Chromium against `tolvane --serve` with the
// stand-in Raven: the example project runs with its console filling live and its progress
// reaching the end, its results show the hydrograph and the metrics, a second run is
// cancelled, and a model with a pre-run error shows the blocker panel, asks before running
// and, run anyway, fails with Raven's first error in the banner.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, makeTempDir, removeDir, repoRoot, setTheme, standInRaven, startSession } from './support/tolvane.mjs';

// Each progress line (one a simulated month, 60 for the example) waits this long, so a run
// takes long enough to be watched and stopped.
const LINE_DELAY_MS = 150;
const exampleModel = join(repoRoot, 'resources', 'examples', 'simple_lumped_hbv', 'input');

let session;
let modelsDir;
let tolvane;
let browser;
let page;
let pageErrors = [];
let api;

before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  modelsDir = await makeTempDir('tolvane-e2e-models-');
  session = await startSession({ env: { STAND_IN_RAVEN_DELAY_MS: String(LINE_DELAY_MS) } });
  ({ tolvane, browser, page, pageErrors, api } = session);
  const saved = await api('/api/settings/raven', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ executable_path: standInRaven }) });
  assert.ok(saved.ok, await saved.text());
  await page.goto(tolvane.url);
  await page.getByRole('heading', { name: 'Projects' }).waitFor();
});

after(async () => {
  const ended = await session?.close();
  if (ended && ended.signal !== 'SIGTERM' && ended.code !== 0) console.log(JSON.stringify(ended), tolvane.output.slice(-40).join('\n'));
  await removeDir(modelsDir);
  assert.deepEqual(pageErrors, []);
});

const runsOf = async (projectId) => (await api(`/api/execution/project/${projectId}`)).json();

const control = () => page.getByTestId('run-control');
const consoleBar = () => page.getByTestId('run-console-state');
const outputLines = () => page.getByTestId('run-output').locator('[data-line]');

/** Records every progress label the run control shows, and every notice title, from now on. */
async function recordProgress() {
  await page.evaluate(() => {
    window.__progressSeen = [];
    window.__notices = [];
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const title of document.querySelectorAll('.mantine-Notification-title')) {
        if (seen.has(title)) continue;
        seen.add(title);
        window.__notices.push(title.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true });
    const read = () => {
      const text = document.querySelector('[data-testid="run-control"] .run-control-progress')?.textContent ?? '';
      const percent = Number.parseInt(text, 10);
      if (Number.isFinite(percent) && window.__progressSeen.at(-1) !== percent) window.__progressSeen.push(percent);
    };
    window.__progressTimer = setInterval(read, 50);
  });
}

async function progressSeen() {
  return page.evaluate(() => {
    clearInterval(window.__progressTimer);
    return window.__progressSeen;
  });
}

describe('the example project', () => {
  let projectId;

  before(async () => {
    await page.getByRole('button', { name: 'Try HBV example' }).click();
    await page.waitForURL(/\/project\/[^/]+\/config/);
    projectId = /\/project\/([^/]+)\//.exec(page.url())[1];
    await page.goto(`${tolvane.origin}/project/${projectId}/run`);
    await page.getByTestId('run-view').waitFor();
  });

  test('the run page shows the engine, no runs yet and the outputs Raven writes', async () => {
    await page.getByTestId('run-engine').getByText('Raven ready', { exact: false }).waitFor();
    const recent = page.getByTestId('recent-runs');
    await recent.getByText('No runs yet. Run the model to start the history.').waitFor();
    await recent.getByText('Each model run appears here.').waitFor();
    await page.getByTestId('run-outputs').getByText('Results coverage').waitFor();
    await page.getByTestId('run-outputs').getByText('Ready after run', { exact: true }).first().waitFor();
    // The example has no pre-run errors: whatever the panel lists, it lets the model run.
    const blockers = page.getByTestId('run-preflight-blockers');
    if (await blockers.count()) assert.doesNotMatch(await blockers.textContent(), /must be fixed before running/);
    // The control stays disabled until the model's checks have loaded: wait for that, not
    // only for the button.
    await control().getByRole('button', { name: 'Run model', disabled: false }).waitFor();
  });

  test('a run fills the console live, its progress climbs to the end and the completion banner appears', async () => {
    await recordProgress();
    // By keyboard: Enter starts the run and the focus stays on the control, not the page body.
    await control().getByRole('button', { name: 'Run model' }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('Model execution started').waitFor();
    await control().getByRole('button', { name: /Running…/ }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-testid="run-control"]') != null), true, 'the focus stays on the run control');

    // Raven's lines arrive while the run goes on, not all at the end.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="run-output"] [data-line]').length >= 12);
    const early = await outputLines().count();
    assert.match(await consoleBar().textContent(), /^Running · /);
    await page.getByTestId('run-activity-card').waitFor();
    await page.mouse.move(640, 300);
    await page.waitForTimeout(300);
    await page.screenshot({ path: await artifactPath('run-page-mid-run.png') });
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="run-output"] [data-line]').length >= n + 10, early);
    assert.equal((await runsOf(projectId))[0].status, 'running', 'the lines came while Raven was still running');

    const banner = page.getByTestId('run-completion-banner');
    await banner.getByText('Completed — Successful Simulation', { exact: false }).waitFor({ timeout: 60_000 });
    await banner.getByTestId('run-health').getByText(/^Tolvane QA: (1 error|\d+ errors) · (1 warning|\d+ warnings)$/).waitFor();
    await banner.getByRole('link', { name: 'Open diagnostics' }).waitFor();
    assert.match(await consoleBar().textContent(), /^Run completed · Successful Simulation/);

    const seen = await progressSeen();
    assert.ok(seen.length >= 5, `progress steps seen: ${seen}`);
    for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] > seen[i - 1], `progress went back: ${seen}`);
    assert.ok(seen.at(-1) >= 60, `progress before the end: ${seen}`);
    const [run] = await runsOf(projectId);
    assert.equal(run.status, 'completed');
    assert.equal(run.progress, 1);

    // Every line Raven printed is in the console, and the run control is back.
    const logged = await (await api(`/api/execution/${run.execution_id}/logs`)).json();
    const shown = await outputLines().allTextContents();
    assert.deepEqual(shown, logged.map((entry) => entry.message));
    assert.ok(shown.some((line) => /Simulation Complete/i.test(line)));
    await control().getByRole('button', { name: 'Run model' }).waitFor();
    await page.getByTestId('recent-run').first().getByText('Completed', { exact: true }).waitFor();
    // After a completed run what was ready is in Results, not still waiting for a run.
    await page.getByTestId('run-outputs').getByText('Shown in Results', { exact: true }).first().waitFor();
    assert.equal(await page.getByTestId('run-outputs').getByText('Ready after run', { exact: true }).count(), 0);
    // The end was acted on once: one banner, one notice, whatever else the socket and the polls brought.
    await page.waitForTimeout(3500);
    assert.equal(await page.getByTestId('run-completion-banner').count(), 1);
    assert.deepEqual(await page.evaluate(() => window.__notices), ['Model execution started', 'Run completed']);
  });

  test('the results page shows the hydrograph with observed and simulated series and the metrics table', async () => {
    await page.getByTestId('run-completion-banner').getByRole('link', { name: 'View results' }).click();
    await page.waitForURL(new RegExp(`/project/${projectId}/results$`));
    const chart = page.getByTestId('hydrograph-chart');
    await chart.waitFor({ timeout: 30_000 });
    // Five years of days, however many of them the chart draws.
    await page.waitForFunction(() => {
      const chart = document.querySelector('[data-testid="hydrograph-chart"]');
      return Number(chart?.getAttribute('data-source-rows')) > 1800 && Number(chart?.getAttribute('data-rows')) > 0;
    });
    // The series drawn: one observed and one simulated flow of the example's one subbasin.
    await page.getByTestId('series-menu').click();
    const checked = page.getByRole('checkbox', { checked: true });
    await checked.first().waitFor();
    const drawn = await checked.evaluateAll((boxes) => boxes.map((box) => box.getAttribute('aria-label')));
    assert.ok(drawn.some((name) => /\(observed\)/.test(name)), `drawn series: ${drawn}`);
    assert.ok(drawn.some((name) => /\[m3\/s\]$/.test(name) && !/\(observed\)/.test(name)), `drawn series: ${drawn}`);
    await page.getByTestId('series-menu').click();
    await checked.first().waitFor({ state: 'hidden' });
    await page.getByTestId('chart-card-description').getByText(/NSE -?\d+\.\d+ · KGE -?\d+\.\d+/).waitFor();
    await page.screenshot({ path: await artifactPath('run-results-hydrograph.png') });

    await page.goto(`${tolvane.origin}/project/${projectId}/results/fit`);
    const scores = page.getByTestId('scores-by-period');
    await scores.getByRole('columnheader', { name: 'NSE' }).waitFor({ timeout: 30_000 });
    await scores.getByRole('columnheader', { name: 'KGE' }).waitFor();
    const allDates = scores.getByRole('row').filter({ hasText: 'All dates' });
    await allDates.getByText(/^-?\d+\.\d+$/).first().waitFor();
  });

  test('a second run stops on request and says it was cancelled', async () => {
    await page.goto(`${tolvane.origin}/project/${projectId}/run`);
    await page.getByTestId('run-view').waitFor();
    await control().getByRole('button', { name: 'Run model' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="run-output"] [data-line]').length >= 5);
    await control().getByRole('button', { name: 'Stop' }).click();

    const banner = page.getByTestId('run-failure-banner');
    await banner.getByText('Run cancelled — Execution stopped').waitFor({ timeout: 30_000 });
    assert.equal(await consoleBar().textContent(), 'Run cancelled');
    await page.getByTestId('recent-run').first().getByText('Cancelled', { exact: true }).waitFor();
    const runs = await runsOf(projectId);
    assert.equal(runs[0].status, 'cancelled');
    assert.equal(runs[0].message, 'Cancelled — Raven was stopped');
    assert.ok(runs[0].progress < 0.9, `stopped before the end: ${runs[0].progress}`);
    await page.getByTestId('recent-runs').getByText('2 runs in total. The latest five are shown.').waitFor();
  });

  test('reopening the project shows the last log and the cancelled banner', async () => {
    await page.goto(`${tolvane.origin}/`);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    await page.goto(`${tolvane.origin}/project/${projectId}/run`);
    await page.getByTestId('run-failure-banner').getByText('Run cancelled — Execution stopped').waitFor();
    await consoleBar().click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="run-output"] [data-line]').length >= 5);
  });

  test('a run already going when the project is opened is followed at once', async () => {
    await page.goto(`${tolvane.origin}/`);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    const started = await api('/api/execution', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ project_id: projectId }) });
    assert.ok(started.ok, await started.clone().text());
    await page.waitForTimeout(1500);
    await page.goto(`${tolvane.origin}/project/${projectId}/run`);
    await control().getByRole('button', { name: /Running…/ }).waitFor();
    await consoleBar().click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="run-output"] [data-line]').length >= 10);
    await page.getByTestId('run-completion-banner').getByText('Completed — Successful Simulation', { exact: false }).waitFor({ timeout: 60_000 });
  });

  test('with the run socket refused, the console fills from the logs route and the run is left without a banner', async () => {
    const refused = await browser.context.newPage();
    const errors = [];
    refused.on('pageerror', (error) => errors.push(String(error)));
    await refused.routeWebSocket(/\/api\/execution\/ws\//, (ws) => ws.close());
    await refused.goto(tolvane.url);
    await refused.goto(`${tolvane.origin}/project/${projectId}/run`);
    await refused.getByTestId('run-control').getByRole('button', { name: 'Run model' }).click();
    await refused.getByTestId('run-control').getByRole('button', { name: /Running…/ }).waitFor();
    // The run may wait a moment for the one before it to settle (a loaded machine).
    for (let waited = 0; (await runsOf(projectId))[0].status === 'queued' && waited < 30_000; waited += 200) {
      await refused.waitForTimeout(200);
    }
    // Polled every 3 s: lines arrive while Raven still runs.
    await refused.waitForFunction(() => document.querySelectorAll('[data-testid="run-output"] [data-line]').length >= 15, null, { timeout: 30_000 });
    assert.equal((await runsOf(projectId))[0].status, 'running');
    await refused.getByTestId('run-control').getByRole('button', { name: 'Run model' }).waitFor({ timeout: 60_000 });
    const [run] = await runsOf(projectId);
    assert.equal(run.status, 'completed');
    await refused.getByTestId('recent-run').first().getByText('Completed', { exact: true }).waitFor();
    assert.equal(await refused.getByTestId('run-completion-banner').count(), 0);
    const logged = (await (await api(`/api/execution/${run.execution_id}/logs`)).json()).map((entry) => entry.message);
    await refused.waitForFunction((n) => document.querySelectorAll('[data-testid="run-output"] [data-line]').length === n, logged.length);
    assert.deepEqual(await refused.getByTestId('run-output').locator('[data-line]').allTextContents(), logged);
    await refused.close();
    assert.deepEqual(errors, []);
  });
});

/** A project over a copy of the example with some of its files taken away. */
async function brokenExample(name, missing) {
  const folder = join(modelsDir, name);
  await cp(exampleModel, folder, { recursive: true });
  for (const file of missing) await rm(join(folder, file));
  const opened = await api('/api/projects/open-folder', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path: folder }) });
  assert.ok(opened.ok, await opened.clone().text());
  return (await opened.json()).id;
}

async function openRunPage(projectId) {
  await page.goto(`${tolvane.origin}/project/${projectId}/run`);
  await page.getByTestId('run-view').waitFor();
}

describe('a model without its watershed file', () => {
  let projectId;

  before(async () => {
    projectId = await brokenExample('no-rvh', ['simple_lumped_hbv.rvh']);
    await openRunPage(projectId);
  });

  test('shows the blocker panel with the missing file and a way to create it', async () => {
    const panel = page.getByTestId('run-preflight-blockers');
    await panel.getByText('Validation issues').waitFor();
    await panel.getByText(/\d+ issues? must be fixed before running\./).waitFor();
    const item = panel.getByTestId('blocker-item').filter({ hasText: 'simple_lumped_hbv.rvh' });
    assert.equal(await item.count(), 1, 'the checks that name the missing file are shown once');
    assert.equal(await item.getByRole('link', { name: 'Create' }).getAttribute('href'), `/project/${projectId}/config?focus=rvh`);
    await panel.getByRole('button', { name: 'Recheck' }).waitFor();
    await panel.getByRole('link', { name: 'Open Model setup' }).waitFor();
    await page.screenshot({ path: await artifactPath('run-page-blockers.png') });
  });

  test('the run control leads to the model setup instead of running', async () => {
    // In a 1000 px window the narrow file panel still shows the whole text.
    await page.setViewportSize({ width: 1000, height: 700 });
    const fix = control().getByRole('button', { name: 'Fix model setup' });
    await page.waitForTimeout(300);
    const cut = await fix.locator('.run-control-text').evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(cut <= 0, `the text is cut by ${cut} px`);
    for (const mode of ['light', 'dark']) {
      await setTheme(page, mode);
      await page.waitForTimeout(300);
      await page.screenshot({ path: await artifactPath(`run-fix-model-setup-1000-${mode}.png`) });
    }
    await setTheme(page, 'light');
    await page.setViewportSize({ width: 1280, height: 800 });
    await fix.click();
    await page.waitForURL(new RegExp(`/project/${projectId}/config$`));
    assert.deepEqual(await runsOf(projectId), []);
  });
});

describe('a model whose forcing file is missing', () => {
  let projectId;

  before(async () => {
    projectId = await brokenExample('no-forcing', [join('data_obs', 'meteo_daily.rvt')]);
    await openRunPage(projectId);
  });

  test('the blocker panel names the missing file and where it is asked for', async () => {
    const panel = page.getByTestId('run-preflight-blockers');
    const item = panel.getByTestId('blocker-item').filter({ hasText: 'data_obs/meteo_daily.rvt' });
    await item.waitFor();
    assert.equal(await item.getByRole('link', { name: 'Open' }).getAttribute('href'), `/project/${projectId}/file/simple_lumped_hbv.rvt`);
  });

  test('running asks first, and "Fix first" starts nothing', async () => {
    await control().getByRole('button', { name: 'Run model' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('This problem will likely stop Raven').waitFor();
    await dialog.getByText('data_obs/meteo_daily.rvt', { exact: false }).first().waitFor();
    await dialog.getByRole('button', { name: 'Fix first' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForTimeout(500);
    assert.deepEqual(await runsOf(projectId), []);
    assert.equal(await page.getByText('Model execution started').count(), 0);
  });

  test('"Run anyway" runs with force and the failure banner shows Raven\'s first error', async () => {
    await page.getByTestId('run-preflight-blockers').getByRole('button', { name: 'Run anyway' }).click();
    const banner = page.getByTestId('run-failure-banner');
    await banner.getByText(/^Run failed — ERROR/).waitFor({ timeout: 30_000 });
    const [run] = await runsOf(projectId);
    assert.equal(run.status, 'failed');
    assert.match(await consoleBar().textContent(), /^Run failed · ERROR/);
    await page.getByTestId('latest-run-card').getByText('Last run failed').waitFor();
    await page.getByText('Model execution failed').first().waitFor();
  });
});
