// A model file edited in the editor while another tab saves it: the editor's save is refused
// with "changed elsewhere", the file keeps the other save, the user's edit stays in the
// editor, and they compare the two, take the other version or write theirs over it.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, setTheme, startSession } from './support/tolvane.mjs';

const original = ':GlobalParameter RAINSNOW_TEMP 0.0\n:GlobalParameter TOC_MULTIPLIER 1.0\n';
const theirs = ':GlobalParameter RAINSNOW_TEMP 0.5\n:GlobalParameter TOC_MULTIPLIER 1.0\n';

describe('two tabs editing one model file', () => {
  let session;
  let projectId;
  let modelDir;

  const postJson = (path, body) =>
    session.api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const fileUrl = () => `/api/models/${projectId}/files/model.rvp`;
  const onDisk = () => readFile(join(modelDir, 'model.rvp'), 'utf8');
  const editor = () => session.page.getByTestId('raven-code-editor');
  const save = () => session.page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save', exact: true }).click();
  const notice = () => session.page.getByTestId('save-conflict');

  // The other tab: a save from the version both tabs read.
  async function saveInTheOtherTab(version) {
    const r = await postJson(fileUrl(), { content: theirs, version });
    assert.equal(r.status, 200, await r.clone().text());
  }

  // Opens the file anew from `original`, types an edit into the comment-free first line and
  // lets the other tab save; answers the version the editor read.
  async function editWhileTheOtherTabSaves() {
    const { page, tolvane } = session;
    const reset = await postJson(fileUrl(), { content: original });
    assert.equal(reset.status, 200, await reset.clone().text());
    const version = (await reset.json()).version;
    await page.goto(`${tolvane.origin}/project/${projectId}/file/model.rvp`);
    const line = editor().locator('.cm-line', { hasText: 'TOC_MULTIPLIER' }).first();
    await line.waitFor();
    await line.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' # mine');
    await saveInTheOtherTab(version);
    await save();
    await notice().waitFor();
  }

  before(async () => {
    session = await startSession();
    await session.page.setViewportSize({ width: 1000, height: 700 });
    const created = await postJson('/api/projects', { name: 'Conflict', model_type: 'custom' });
    assert.equal(created.status, 201, await created.clone().text());
    const project = await created.json();
    projectId = project.id;
    modelDir = join(project.workspace_path, 'input');
    await postJson(`/api/models/${projectId}/files/model.rvi`, { content: ':StartDate 2000-01-01 00:00:00\n:Duration 5\n' });
    await session.page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
  });

  test('a save from a version another tab replaced is refused and the file keeps the other save', async () => {
    await editWhileTheOtherTabSaves();
    assert.match(await notice().textContent(), /model\.rvp changed elsewhere/);
    assert.match(await notice().textContent(), /nothing was saved/);
    assert.equal(await onDisk(), theirs);
    // The edit is still in the editor.
    await editor().locator('.cm-line', { hasText: '# mine' }).first().waitFor();

    await notice().getByRole('button', { name: 'Compare' }).click();
    const compare = session.page.getByTestId('conflict-compare');
    await compare.waitFor();
    assert.deepEqual(await compare.locator('[data-kind="theirs"]').allTextContents(), ['− :GlobalParameter RAINSNOW_TEMP 0.5', '− :GlobalParameter TOC_MULTIPLIER 1.0']);
    assert.deepEqual(await compare.locator('[data-kind="mine"]').allTextContents(), ['+ :GlobalParameter RAINSNOW_TEMP 0.0', '+ :GlobalParameter TOC_MULTIPLIER 1.0 # mine']);
    for (const mode of ['light', 'dark']) {
      await setTheme(session.page, mode);
      await session.page.mouse.move(990, 690);
      await session.page.screenshot({ path: await artifactPath(`model-conflict-${mode}.png`) });
    }
    await setTheme(session.page, 'light');

    await notice().getByRole('button', { name: 'Overwrite with mine' }).click();
    await notice().waitFor({ state: 'hidden' });
    assert.equal(await onDisk(), ':GlobalParameter RAINSNOW_TEMP 0.0\n:GlobalParameter TOC_MULTIPLIER 1.0 # mine\n');
  });

  test('in a long file the refusal is brought into view, with a toast, and the comparison opens at the first difference', async () => {
    const { page, tolvane } = session;
    const long = Array.from({ length: 400 }, (_, i) => `:GlobalParameter P${i} ${i}.0`).join('\n') + '\n';
    const reset = await postJson(fileUrl(), { content: long });
    assert.equal(reset.status, 200, await reset.clone().text());
    const version = (await reset.json()).version;
    await page.goto(`${tolvane.origin}/project/${projectId}/file/model.rvp`);
    await editor().locator('.cm-line').first().waitFor();
    await editor().locator('.cm-content').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' # mine');
    await editor().locator('.cm-line', { hasText: '# mine' }).first().waitFor();
    await page.mouse.wheel(0, 5000);
    const r = await postJson(fileUrl(), { content: long.replace(':GlobalParameter P390 390.0', ':GlobalParameter P390 7.0'), version });
    assert.equal(r.status, 200, await r.clone().text());
    await save();
    await notice().waitFor();
    await page.getByRole('alert').filter({ hasText: 'Nothing was saved. Your edit is kept' }).first().waitFor();
    // Brought into view as it appears: waited for on the page itself, not for a time.
    const inView = await page
      .waitForFunction(() => {
        const box = document.querySelector('[data-testid="save-conflict"]')?.getBoundingClientRect();
        return box && box.top >= 0 && box.top + Math.min(box.height, 60) <= window.innerHeight;
      }, null, { timeout: 10_000 })
      .then(() => true, () => false);
    assert.ok(inView, `the refusal is in view: ${JSON.stringify(await notice().boundingBox())}`);

    await notice().getByRole('button', { name: 'Compare' }).click();
    const compare = session.page.getByTestId('conflict-compare');
    const first = compare.locator('[data-kind="theirs"]').first();
    await first.waitFor();
    assert.equal(await first.textContent(), '− :GlobalParameter P390 7.0');
    const [box, frame] = [await first.boundingBox(), await compare.boundingBox()];
    assert.ok(box.y >= frame.y && box.y + box.height <= frame.y + frame.height, 'the first difference shows in the comparison');
    await notice().getByRole('button', { name: 'Reload theirs' }).click();
    await notice().waitFor({ state: 'hidden' });
    await editor().locator('.cm-line').first().waitFor();
    assert.match(await onDisk(), /P390 7\.0/);
    assert.deepEqual(session.pageErrors, []);
  });

  test('an upload over a file another tab saved since is refused and the other save kept', async () => {
    const { page, tolvane } = session;
    const reset = await postJson(fileUrl(), { content: original });
    assert.equal(reset.status, 200, await reset.clone().text());
    const version = (await reset.json()).version;
    await page.goto(`${tolvane.origin}/project/${projectId}/file/model.rvp`);
    await editor().locator('.cm-line', { hasText: 'TOC_MULTIPLIER' }).first().waitFor();
    await saveInTheOtherTab(version);
    const chooser = page.waitForEvent('filechooser');
    await page.getByTestId('editor-file-actions').getByRole('button', { name: 'Upload file' }).click();
    await (await chooser).setFiles({ name: 'model.rvp', mimeType: 'text/plain', buffer: Buffer.from(':GlobalParameter RAINSNOW_TEMP 9.9\n') });
    await page.getByRole('alert').filter({ hasText: 'Upload failed' }).first().waitFor();
    assert.equal(await onDisk(), theirs);
  });

  test('reloading takes the other version and drops the edit', async () => {
    await editWhileTheOtherTabSaves();
    await notice().getByRole('button', { name: 'Reload theirs' }).click();
    await notice().waitFor({ state: 'hidden' });
    await editor().locator('.cm-line', { hasText: 'RAINSNOW_TEMP 0.5' }).first().waitFor();
    assert.equal(await editor().locator('.cm-line', { hasText: '# mine' }).count(), 0);
    assert.equal(await onDisk(), theirs);
    assert.deepEqual(session.pageErrors, []);
  });
});
