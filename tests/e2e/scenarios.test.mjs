// The Scenarios page in Chromium against `tolvane --serve` with the stand-in Raven, on a copy
// of the Salmon HBV model: a climate scenario from a preset, a stress test from a small grid,
// duplicating, combining and editing scenarios, saving and applying one to the project's own
// model, starting a batch and deleting the selection. The list, the builder's forms and the
// combine dialog are photographed at 1000×700 in both themes.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chooseType as chooseScenarioType, openNewScenario as openScenarioBuilder, scenarioBuilder, scenarioList } from './support/scenarios.mjs';
import { artifactPath, expectCentred, makeTempDir, makeWritable, removeDir, repoRoot, setTheme, standInRaven, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || resolve(repoRoot, '../shared/fixtures');
const salmonSource = join(fixtures, 'raven-models', 'Salmon_HBV');
const MAIN_RVT = 'raven-hbv-salmon.rvt';
const skip = !existsSync(salmonSource)
  ? `the shared fixtures are absent (${salmonSource})`
  : !existsSync(standInRaven)
    ? `${standInRaven} does not exist: build the stand_in_raven target`
    : false;

let session;
let page;
let api;
let modelDir;
let projectId;

const json = { 'Content-Type': 'application/json' };

async function apiJson(path, init) {
  const answer = await api(path, init);
  assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.json();
}

/** Waits until none of the project's batches is pending or running. */
async function waitForNoLiveBatch() {
  const live = async () => {
    const batches = await apiJson(`/api/scenarios/batch/list?project_id=${projectId}`);
    return batches.some((b) => b.status === 'pending' || b.status === 'running');
  };
  for (const deadline = Date.now() + 60_000; await live(); ) {
    assert.ok(Date.now() < deadline, 'a batch was still running after a minute');
    await page.waitForTimeout(200);
  }
}

/** The twelve monthly average temperatures of the main .rvt, read through the model-file route. */
async function monthlyNormals() {
  const file = await apiJson(`/api/models/${projectId}/files/${MAIN_RVT}`);
  const line = String(file.content).split(/\r?\n/).find((l) => /^\s*:MonthlyAveTemperature/i.test(l));
  assert.ok(line, 'the main .rvt has monthly normals');
  return line.split(/[\s,]+/).slice(1).filter(Boolean).map(Number);
}

async function shots(name) {
  await page.mouse.move(995, 695);
  for (const mode of ['light', 'dark']) {
    await setTheme(page, mode);
    await page.waitForTimeout(350);
    await page.screenshot({ path: await artifactPath(`${name}-${mode}.png`) });
  }
  await setTheme(page, 'light');
}

const list = () => scenarioList(page);
const row = (name) => list().getByRole('listitem', { name, exact: true });
const builder = () => scenarioBuilder(page);
const notice = (title) => page.locator('.mantine-Notification-root', { hasText: title });

/** Checks a dialog's place once its opening transition has ended. */
async function expectSettledCentred(dialog, what) {
  await page.waitForTimeout(400);
  await expectCentred(page, dialog, what);
}

async function seeNotice(title) {
  const found = notice(title).first();
  await found.waitFor();
  return found;
}

async function closeNotices() {
  await page.evaluate(() => document.querySelectorAll('.mantine-Notification-root .mantine-CloseButton-root').forEach((b) => b.click()));
  await page.locator('.mantine-Notification-root').first().waitFor({ state: 'detached' }).catch(() => {});
}

const openNewScenario = () => openScenarioBuilder(page);
const chooseType = (dialog, label) => chooseScenarioType(page, dialog, label);

async function preset(dialog, label) {
  await dialog.getByRole('button', { name: 'Presets' }).click();
  await page.getByRole('menuitem', { name: label }).click();
}

describe('scenarios on the Salmon HBV model', { skip }, () => {
  before(async () => {
    session = await startSession();
    ({ page, api } = session);
    modelDir = join(await makeTempDir('tolvane-e2e-salmon-'), 'Salmon_HBV');
    await cp(salmonSource, modelDir, { recursive: true });
    await makeWritable(modelDir);
    await apiJson('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: standInRaven }) });
    projectId = (await apiJson('/api/projects/open-folder', { method: 'POST', headers: json, body: JSON.stringify({ path: modelDir }) })).id;
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(session.tolvane.url);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    await page.goto(`${session.tolvane.origin}/project/${projectId}/scenarios`);
    await list().waitFor();
  });

  after(async () => {
    const errors = session?.pageErrors ?? [];
    await session?.close();
    if (modelDir) await removeDir(resolve(modelDir, '..'));
    assert.deepEqual(errors, []);
  });

  test('an empty project invites to set up scenarios', async () => {
    await page.getByTestId('scenarios-empty').getByText('No scenarios yet').waitFor();
    await list().getByText('Variations of the model to run and compare with the baseline.').waitFor();
  });

  test('a climate scenario from the "Mild" preset, saved with Enter, lists its summary as a draft', async () => {
    await page.getByRole('button', { name: 'Set up scenarios' }).click();
    const dialog = builder();
    await dialog.waitFor();
    await expectSettledCentred(dialog, 'the scenario builder');
    // The name field has the focus; saving without a name names the problem.
    await page.waitForFunction((el) => el === document.activeElement, await dialog.getByRole('textbox', { name: 'Name' }).elementHandle());
    await page.keyboard.press('Enter');
    await dialog.getByText('Scenario name is required').waitFor();
    await preset(dialog, /^Mild/);
    assert.equal(await dialog.getByRole('textbox', { name: 'Temperature change (°C)' }).inputValue(), '1.5');
    assert.equal(await dialog.getByRole('textbox', { name: 'Precipitation factor' }).inputValue(), '1.05');
    // The model has monthly normals, so the switch is offered, on.
    assert.equal(await dialog.getByRole('switch', { name: 'Shift them too' }).isChecked(), true);
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Mild warming');
    await shots('scenario-builder-climate');
    await dialog.getByRole('textbox', { name: 'Name' }).press('Enter');
    await seeNotice('Scenario created');
    await dialog.waitFor({ state: 'detached' });
    const mild = row('Mild warming');
    await mild.getByTestId('scenario-summary').getByText('Temperature +1.5 °C, precipitation +5%', { exact: true }).waitFor();
    await mild.getByText('Draft', { exact: true }).waitFor();
    await mild.getByText('Climate change', { exact: true }).waitFor();
    await list().getByText('1 scenario. Select some to compare, run, combine or delete them.').waitFor();
  });

  test('a stress test from a 0, 1 × 1, 1.1 grid makes one group row of 3 runs', async () => {
    const dialog = await openNewScenario();
    await preset(dialog, /^Stress test/);
    await dialog.getByTestId('grid-line').getByText(/^5 × 5 grid: 24 runs/).waitFor();
    await dialog.getByRole('textbox', { name: 'Temperature changes (°C)' }).fill('0, 1');
    await dialog.getByRole('textbox', { name: 'Precipitation factors' }).fill('1; 1.1');
    await dialog
      .getByTestId('grid-line')
      .getByText('2 × 2 grid: 3 runs (the no-change cell is the project’s own latest run). Each run changes every day by the same amount.', { exact: true })
      .waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Save and apply' }).isDisabled(), true);
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Heat and rain');
    await dialog.getByRole('button', { name: 'Create runs' }).click();
    await seeNotice('Created a stress test of 3 runs');
    await dialog.waitFor({ state: 'detached' });
    const group = list().getByTestId('scenario-group').filter({ hasText: 'Heat and rain' });
    await group.getByTestId('group-line').getByText('Stress test · 3 runs · 0 complete', { exact: true }).waitFor();
    // The new runs are selected, ready for a batch.
    await page.getByTestId('selection-bar').getByText('3 selected').waitFor();
    await group.getByRole('button', { name: 'Show details of Heat and rain' }).click();
    await group.getByRole('list', { name: 'Members of Heat and rain' }).getByRole('listitem').nth(2).waitFor();
    await page.getByRole('button', { name: 'Clear the selection' }).click();
    await page.getByTestId('selection-bar').waitFor({ state: 'detached' });
    await closeNotices();
  });

  test('duplicating a scenario makes a draft copy', async () => {
    await row('Mild warming').getByRole('button', { name: 'Duplicate Mild warming' }).click();
    await seeNotice('Scenario duplicated');
    await notice('“Mild warming (copy)” is a draft you can edit.').waitFor();
    await row('Mild warming (copy)').getByTestId('scenario-summary').getByText('Temperature +1.5 °C, precipitation +5%').waitFor();
    await closeNotices();
  });

  test('editing a scenario: Escape leaves it as it was, saving changes it', async () => {
    const edit = row('Mild warming (copy)').getByRole('button', { name: 'Edit Mild warming (copy)' });
    await edit.click();
    let dialog = builder();
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('combobox', { name: 'Scenario type' }).isDisabled(), true);
    assert.equal(await dialog.getByRole('button', { name: 'Save and apply' }).count(), 0);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Edit Mild warming (copy)');

    await page.keyboard.press('Enter');
    dialog = builder();
    await dialog.waitFor();
    await dialog.getByRole('textbox', { name: 'Temperature change (°C)' }).fill('2');
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Warmer');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    await seeNotice('Scenario updated');
    await dialog.waitFor({ state: 'detached' });
    await row('Warmer').getByTestId('scenario-summary').getByText('Temperature +2 °C, precipitation +5%', { exact: true }).waitFor();
    await closeNotices();
  });

  test('combining two scenarios, from a dialog prefilled with their names', async () => {
    await row('Mild warming').getByRole('checkbox', { name: 'Select Mild warming' }).check();
    const bar = page.getByTestId('selection-bar');
    await bar.getByText('1 selected').waitFor();
    assert.equal(await bar.getByRole('button', { name: 'Combine' }).getAttribute('aria-disabled'), 'true');
    await row('Warmer').getByRole('checkbox', { name: 'Select Warmer' }).check();
    await bar.getByText('2 selected').waitFor();
    await shots('scenario-list');
    await bar.getByRole('button', { name: 'Combine' }).click();
    const dialog = page.getByRole('dialog', { name: 'Combine scenarios' });
    await dialog.waitFor();
    await expectSettledCentred(dialog, 'the combine dialog');
    const name = dialog.getByRole('textbox', { name: 'Name' });
    // Named in list order, newest first.
    assert.equal(await name.inputValue(), 'Combined: Warmer + Mild warming');
    await dialog.getByText('Temperature +1.5 °C, precipitation +5%').waitFor();
    await shots('scenario-combine');
    await name.press('Enter');
    await seeNotice('Combined scenario created');
    await dialog.waitFor({ state: 'detached' });
    const combined = row('Combined: Warmer + Mild warming');
    await combined.getByText('Combined', { exact: true }).waitFor();
    await combined.getByTestId('scenario-summary').getByText('Temperature +3.5 °C, precipitation +10.3% · Combines Warmer, Mild warming', { exact: true }).waitFor();
    await bar.getByText('1 selected').waitFor();
    await closeNotices();
  });

  test('the land-use, water-use, period and parameter forms', async () => {
    const dialog = await openNewScenario();
    await chooseType(dialog, 'Land use change');
    // This model's one class, LU_ALL, leaves no class to move HRUs to: the preset is not offered, and the builder says why.
    const withheld = dialog.getByTestId('land-use-presets-withheld');
    await withheld.getByText('Urban development', { exact: true }).waitFor();
    await withheld.getByText(/urbanization: the model has no urban land-use class to move HRUs to/).first().waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Urban development' }).count(), 0);
    await shots('scenario-builder-land-use');

    await chooseType(dialog, 'Water use');
    await dialog.getByRole('button', { name: 'Add withdrawal' }).click();
    await dialog.getByRole('button', { name: 'Add minimum flow' }).click();
    await dialog.getByRole('group', { name: 'Minimum flow 1' }).getByText('By month', { exact: true }).click();
    await dialog.getByRole('group', { name: 'Minimum flow 1' }).getByRole('textbox', { name: 'Minimum flow 1 Dec flow' }).waitFor();
    await shots('scenario-builder-water-use');

    await chooseType(dialog, 'Period & inputs');
    await dialog.getByRole('switch', { name: 'Change the period' }).check({ force: true });
    // Switching the period on fills the model's own simulation days.
    assert.match(await dialog.getByLabel('First day').inputValue(), /^\d{4}-\d{2}-\d{2}$/);
    await dialog.getByRole('button', { name: 'Add a file' }).click();
    await dialog.getByRole('button', { name: 'Save scenario' }).click();
    await dialog.getByTestId('builder-problems').getByText('Choose the model file and a new file for every row, or remove the row.').waitFor();
    await shots('scenario-builder-period');

    // The model's own parameters are offered; a chosen one starts at "Multiply" 1.1.
    await chooseType(dialog, 'Parameters');
    const changes = dialog.getByRole('list', { name: 'Parameter changes' });
    const first = changes.getByRole('checkbox').first();
    await first.check();
    const name = await first.getAttribute('aria-label') ?? (await changes.getByRole('listitem').first().locator('label').first().textContent());
    assert.equal(await dialog.getByRole('textbox', { name: `${name} multiplier` }).inputValue(), '1.1');
    await shots('scenario-builder-parameters');

    await chooseType(dialog, 'Climate change');
    await preset(dialog, /^Wetter winters/);
    assert.equal(await dialog.getByRole('textbox', { name: 'Jul precipitation factor' }).inputValue(), '0.85');
    await shots('scenario-builder-climate-monthly');
    // Typed values are not thrown away without asking.
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Close without saving?' }).getByRole('button', { name: 'Discard changes' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  test('a period & inputs scenario keeps its replacement file until its row is removed', async () => {
    const dialog = await openNewScenario();
    await chooseType(dialog, 'Period & inputs');
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Other start');
    await dialog.getByRole('button', { name: 'Add a file' }).click();
    const replacement = dialog.getByRole('group', { name: 'Replacement 1' });
    await replacement.getByRole('combobox', { name: 'Model file' }).click();
    await page.getByRole('option', { name: 'raven-hbv-salmon.rvc', exact: true }).click();
    const rvc = await readFile(join(modelDir, 'raven-hbv-salmon.rvc'));
    await replacement.locator('input[type="file"]').setInputFiles({ name: 'warm-start.rvc', mimeType: 'text/plain', buffer: rvc });
    await dialog.getByRole('button', { name: 'Save scenario' }).click();
    await seeNotice('Scenario created');
    await dialog.waitFor({ state: 'detached' });
    await row('Other start').getByTestId('scenario-summary').getByText('Replaces raven-hbv-salmon.rvc', { exact: true }).waitFor();
    await closeNotices();

    await row('Other start').getByRole('button', { name: 'Edit Other start' }).click();
    const editor = builder();
    await editor.getByRole('group', { name: 'Replacement 1' }).getByText(/^Stored: warm-start\.rvc, /).waitFor();
    await editor.getByRole('button', { name: 'Remove replacement 1' }).click();
    await editor.getByRole('switch', { name: 'Change the period' }).check({ force: true });
    await editor.getByRole('button', { name: 'Save changes' }).click();
    await seeNotice('Scenario updated');
    await editor.waitFor({ state: 'detached' });
    await row('Other start').getByTestId('scenario-summary').getByText(/^Period \d{4}-\d{2}-\d{2} to \d{4}-\d{2}-\d{2}$/).waitFor();
    const stored = (await apiJson(`/api/scenarios/list?project_id=${projectId}`)).find((s) => s.name === 'Other start');
    assert.deepEqual(stored.parameters.replace_files, []);
    await closeNotices();
  });

  test('"Save and apply" writes the change into the project’s own model, normals included', async () => {
    const before = await monthlyNormals();
    const dialog = await openNewScenario();
    await preset(dialog, /^Mild/);
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Applied warming');
    await dialog.getByRole('button', { name: 'Save and apply' }).click();
    await seeNotice('Scenario applied');
    await dialog.waitFor({ state: 'detached' });
    await row('Applied warming').getByText('Applied', { exact: true }).waitFor();
    const afterApply = await monthlyNormals();
    assert.deepEqual(
      afterApply.map((v) => Math.round(v * 100) / 100),
      before.map((v) => Math.round((v + 1.5) * 100) / 100),
    );
    await closeNotices();
  });

  test('running the selection starts a batch', async () => {
    await page.getByRole('button', { name: 'Clear the selection' }).click();
    await row('Applied warming').getByRole('checkbox', { name: 'Select Applied warming' }).check();
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Run' }).click();
    await notice(/^Batch started/).first().waitFor();
    await closeNotices();
    // A scenario whose batch still runs is not deleted, and the next test deletes this one:
    // on a slow machine the batch can outlast the click.
    await waitForNoLiveBatch();
    // With a run's time and state beside them, at 1000×700: names and summaries wrapped, never cut.
    await row('Applied warming').getByTestId('scenario-summary').waitFor();
    const cut = await list().locator('.scenario-text').evaluateAll((els) => els.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent));
    assert.deepEqual(cut, [], 'scenario names and summaries are whole');
  });

  test('deleting the selection after its confirmation', async () => {
    await row('Mild warming').getByRole('checkbox', { name: 'Select Mild warming' }).check();
    await page.getByTestId('selection-bar').getByText('2 selected').waitFor();
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete 2 scenarios?' });
    await confirm.getByText('Their definitions and run outputs are deleted. The project itself isn’t changed.').waitFor();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await seeNotice('2 scenarios deleted');
    await row('Mild warming').waitFor({ state: 'detached' });
    await row('Applied warming').waitFor({ state: 'detached' });
    await row('Warmer').waitFor();
    await page.getByTestId('selection-bar').waitFor({ state: 'detached' });
    const listed = await apiJson(`/api/scenarios/list?project_id=${projectId}`);
    assert.deepEqual(
      listed.filter((s) => ['Mild warming', 'Applied warming'].includes(s.name)),
      [],
    );
    await closeNotices();
  });

  test('deleting a stress test asks first, then deletes it', async () => {
    const group = list().getByTestId('scenario-group').filter({ hasText: 'Heat and rain' });
    await group.getByRole('button', { name: 'Delete stress test' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete “Heat and rain”?' });
    await confirm.getByText('Its 3 runs and their outputs are deleted.').waitFor();
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    await group.getByRole('button', { name: 'Delete stress test' }).click();
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await notice(/^Stress test deleted/).first().waitFor();
    await group.waitFor({ state: 'detached' });
  });
});
