// A model file that is a link out of the model folder (a scratch file stands for a private
// one), in the editor in Chromium: its text is not shown until the user opens it, the editor
// then says where it leads, and a save is refused with the server's sentence, the file
// outside left byte for byte as it was; on the user's confirm the save puts a copy in the
// model folder in the link's place instead.
import assert from 'node:assert/strict';
import { lstat, mkdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { makeTempDir, removeDir, startSession } from './support/tolvane.mjs';

const secret = '# owner@host private line\n:SubBasins\n:EndSubBasins\n';

describe('a model file that links out of the model folder', () => {
  let session;
  let projectId;
  let outsideDir;
  let secretFile;
  let modelDir;

  const postJson = (path, body) =>
    session.api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const editor = () => session.page.getByTestId('raven-code-editor');

  before(async () => {
    outsideDir = await makeTempDir('tolvane-e2e-outside-');
    secretFile = join(outsideDir, 'shared.rvh');
    await writeFile(secretFile, secret);
    session = await startSession();
    const created = await postJson('/api/projects', { name: 'Linked', model_type: 'custom' });
    assert.equal(created.status, 201, await created.clone().text());
    const project = await created.json();
    projectId = project.id;
    modelDir = join(project.workspace_path, 'input');
    await mkdir(modelDir, { recursive: true });
    await postJson(`/api/models/${projectId}/files/model.rvi`, { content: ':StartDate 2000-01-01 00:00:00\n:Duration 5\n' });
    await rm(join(modelDir, 'model.rvh'), { force: true });
    await symlink(secretFile, join(modelDir, 'model.rvh'));
    await session.page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    if (outsideDir) await removeDir(outsideDir);
  });

  test('shows its text only once the user opens it, saying where it leads', async () => {
    const { page, tolvane } = session;
    await page.goto(`${tolvane.origin}/project/${projectId}/file/model.rvh`);
    const refusal = page.getByText(`model.rvh is a link to ${secretFile}, outside the model folder`);
    await refusal.waitFor();
    assert.equal(await page.getByText('owner@host').count(), 0);
    await page.getByRole('button', { name: 'Open it here' }).click();
    await editor().locator('.cm-line', { hasText: 'owner@host' }).first().waitFor();
    await page.getByText('model.rvh links out of the model folder').waitFor();
    assert.match(await page.getByText(`It leads to ${secretFile}`).textContent(), /Saves to it are refused/);
  });

  test('a save is refused and the file outside keeps every byte', async () => {
    const { page } = session;
    const line = editor().locator('.cm-line', { hasText: 'owner@host' }).first();
    await line.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' # edited');
    await page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText(/nothing was saved\. To change it here, put a copy of it in the model folder/).first().waitFor();
    // The refusal offers the copy; turned down, nothing is written.
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await readFile(secretFile, 'utf8'), secret);
    assert.ok((await lstat(join(modelDir, 'model.rvh'))).isSymbolicLink());
  });

  test('on the confirm a copy takes the link\'s place and the file outside keeps every byte', async () => {
    const { page } = session;
    await page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Save a copy here' }).click();
    await page.getByText('Copy saved in the model folder').first().waitFor();
    const inFolder = join(modelDir, 'model.rvh');
    assert.ok((await lstat(inFolder)).isFile());
    assert.equal(await readFile(inFolder, 'utf8'), secret.replace('private line', 'private line # edited'));
    assert.equal(await readFile(secretFile, 'utf8'), secret);
  });
});
