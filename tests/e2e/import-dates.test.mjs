// With the date format set to DD/MM/YYYY, the import names every day the same way on each
// step: the quality step's warnings and gap dates, the write step's lines before the repair,
// its doubts and the period of the old data it replaces, and the first rows of the written
// file, on a copy of the Irondequoit model; and the report preview of a copy of the
// Salmon_HBV run. At 1000×700 in both themes. Skips
// where the fixtures are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, mkdir, readdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, makeWritable, removeDir, repoRoot, shotsInBothThemes, startSession, uploadToImportWizard } from './support/tolvane.mjs';

const shared = process.env.TOLVANE_SHARED_DIR || resolve(repoRoot, '../shared');
const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(shared, 'fixtures');
const source = join(fixtures, 'raven-models', 'Irondequoit');
const salmonOutput = join(fixtures, 'raven-output', 'Salmon_HBV');
const salmonModel = join(fixtures, 'raven-models', 'Salmon_HBV');
const skip = existsSync(source) && existsSync(salmonOutput) ? false : `the shared fixtures are absent (${fixtures})`;

const json = { 'Content-Type': 'application/json' };
const day = (i) => new Date(Date.UTC(2021, 2, 1) + i * 86_400_000).toISOString().slice(0, 10);
const ISO_DAY = /\b\d{4}-\d{2}-\d{2}\b/;

/** Thirty days of weather with Tmax below Tmin on 06/03 and no precipitation figure on 10/03. */
function weatherTable() {
  const lines = ['Date,Precip (mm),Tmax (C),Tmin (C)'];
  for (let i = 0; i < 30; i += 1) {
    const [max, min] = i === 5 ? ['-5.0', '2.0'] : [(8 + (i % 6)).toFixed(1), (-4 + (i % 3)).toFixed(1)];
    lines.push(`${day(i)},${i === 9 ? '' : ((i * 2.3) % 11).toFixed(1)},${max},${min}`);
  }
  return `${lines.join('\n')}\n`;
}

describe('the import in the user’s date format', { skip }, () => {
  let session;
  let page;
  let modelDir;
  let projectId;

  const wizard = () => page.getByTestId('data-import-wizard');
  const button = (name) => wizard().getByRole('button', { name, exact: true });
  const atStep = (step) => page.waitForFunction((s) => document.querySelector('[data-testid="data-import-wizard"]')?.getAttribute('data-step') === String(s), step, { timeout: 10_000 });
  const noIsoDay = async (locator, what) => {
    const text = (await locator.allTextContents()).join(' | ');
    assert.doesNotMatch(text, ISO_DAY, `${what} names a day as YYYY-MM-DD: ${text}`);
    return text;
  };

  const shots = (name) => shotsInBothThemes(page, name);

  before(async () => {
    modelDir = join(await makeTempDir('tolvane-e2e-import-dates-'), 'Irondequoit');
    await cp(source, modelDir, { recursive: true });
    await makeWritable(modelDir);
    session = await startSession();
    page = session.page;
    const answer = await session.api('/api/settings/preferences', { method: 'PUT', headers: json, body: JSON.stringify({ data_formats: { date_format: 'DD/MM/YYYY' } }) });
    assert.ok(answer.ok, await answer.text());
    const opened = await session.api('/api/projects/open-folder', { method: 'POST', headers: json, body: JSON.stringify({ path: modelDir }) });
    assert.ok(opened.ok, await opened.clone().text());
    projectId = (await opened.json()).id;
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    if (modelDir) await removeDir(resolve(modelDir, '..'));
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('quality, write and the written file say each day as DD/MM/YYYY', async () => {
    await uploadToImportWizard(page, session.tolvane.origin, projectId, { name: 'weather.csv', text: weatherTable() });
    await button('Continue').click();
    await atStep(2);
    await button('Continue').click();
    await atStep(3);
    await button('Run quality check').click();

    await atStep(4);
    const warnings = wizard().getByTestId('quality-warnings');
    await warnings.getByText(/the first 06\/03\/2021/).waitFor();
    await noIsoDay(warnings, 'the quality warnings');
    const quality = await noIsoDay(wizard().getByTestId('continuity-report'), 'the quality report');
    assert.match(quality, /\(10\/03\/2021\)/, quality);
    await shots('import-dates-quality');

    await button('Repair gaps').click();
    await atStep(5);
    await button('Continue to write').click();
    await atStep(6);
    const summary = wizard().getByTestId('write-summary');
    await summary.getByText(/^Before the repair: .*\(10\/03\/2021\)/).waitFor();
    await noIsoDay(summary, 'the write summary');
    // March 2021 in place of data the run of 2000 reads: both periods said before the write.
    const shorter = wizard().getByTestId('write-shorter-period');
    await shorter.getByText(/^IrondequoitGauge\.rvt now covers 01\/01\/2000 to \d\d\/\d\d\/\d{4}; the new file starts 01\/03\/2021, so Raven would not start: it would have no forcing from 01\/01\/2000 to 31\/12\/2000 \(366 days\)\.$/).waitFor();
    await noIsoDay(shorter, 'the period before the replacement');
    assert.ok(await button('Write Raven input').isDisabled(), 'nothing is replaced before the user says so');
    const doubts = wizard().getByTestId('write-doubts');
    await doubts.getByText(/the first 06\/03\/2021/).waitFor();
    await noIsoDay(doubts, 'the write step’s doubts');
    await shots('import-dates-write');

    await wizard().getByTestId('write-consent').check();
    await button('Write Raven input').click();
    await atStep(7);
    const csv = (await wizard().getByText(/^CSV: /).textContent()).replace(/^CSV: /, '').split(', ')[0];
    assert.ok(csv, 'the import wrote a CSV file');
    await button('Close wizard').click();

    // The written file's first rows write their days as the series beside them.
    await page.goto(`${session.tolvane.origin}/project/${projectId}/data/${encodeURIComponent(csv.split('/').at(-1))}`);
    const rows = page.getByTestId('data-preview-table');
    await rows.getByText('01/03/2021', { exact: false }).first().waitFor();
    await noIsoDay(rows.locator('tbody'), 'the first rows');
    await noIsoDay(page.getByTestId('series-period'), 'the period');
    await shots('import-dates-data-file');
  });

  test('the report preview says each day as DD/MM/YYYY, its notice of out-of-date results too', async () => {
    const created = await session.api('/api/projects', { method: 'POST', headers: json, body: JSON.stringify({ name: 'Salmon dates' }) });
    assert.ok(created.ok, await created.clone().text());
    const project = await created.json();
    for (const [from, to] of [[salmonOutput, 'output'], [salmonModel, 'input']]) {
      await mkdir(join(project.workspace_path, to), { recursive: true });
      for (const name of await readdir(from)) await cp(join(from, name), join(project.workspace_path, to, name), { recursive: true });
    }
    await page.goto(`${session.tolvane.origin}/project/${project.id}/results/reports`);
    const outline = page.getByTestId('report-outline');
    await outline.locator('table').first().waitFor({ timeout: 60_000 });
    // The copied model files are newer than the copied run: the preview says so, with its day.
    const notice = page.getByTestId('report-notice');
    await notice.waitFor();
    await noIsoDay(notice, 'the report notice');
    const text = await noIsoDay(outline, 'the report preview');
    assert.match(text, /01\/01\/1954 to 31\/12\/2010/, 'the simulation period');
    await notice.scrollIntoViewIfNeeded();
    await shots('import-dates-report-preview');
  });
});
