// A model file written in Latin-1, opened in the editor in Chromium: the text shows as it
// reads, the editor names the encoding it saves in, and an edit that brings a character
// Latin-1 cannot hold asks before saving the file as UTF-8 (cancelled, the file keeps every
// byte). A parameter file written with a UTF-8 byte-order mark, which Raven stops at, is
// flagged with an offer to save it without the mark.
import assert from 'node:assert/strict';
import { chmod, cp, readdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifactPath, makeTempDir, openModelFolder, removeDir, repoRoot, setTheme, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || resolve(repoRoot, '../shared/fixtures');
const salmonSource = join(fixtures, 'raven-models', 'Salmon_HBV');
const skip = existsSync(salmonSource) ? false : `the shared fixtures are absent (${salmonSource})`;
const rviName = 'raven-hbv-salmon.rvi';
const comment = '# Modèle de la rivière Salmon, température en °C';

describe('a Latin-1 model file in the editor', { skip }, () => {
  let session;
  let modelDir;
  let projectId;
  let original;

  before(async () => {
    modelDir = join(await makeTempDir('tolvane-e2e-latin1-'), 'Salmon');
    await cp(salmonSource, modelDir, { recursive: true });
    await chmod(modelDir, 0o755);
    for (const name of await readdir(modelDir, { recursive: true })) await chmod(join(modelDir, name), 0o755);
    const rvi = join(modelDir, rviName);
    original = Buffer.concat([Buffer.from(`${comment}\r\n`, 'latin1'), await readFile(rvi)]);
    await writeFile(rvi, original);
    session = await startSession();
    projectId = await openModelFolder(session.tolvane, modelDir);
    // The first page carries the session token.
    await session.page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    if (modelDir) await removeDir(resolve(modelDir, '..'));
  });

  const editor = () => session.page.getByTestId('raven-code-editor');
  const save = () => session.page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save', exact: true }).click();

  async function addArrowToTheComment() {
    const line = editor().locator('.cm-line', { hasText: 'Salmon, temp' }).first();
    await line.click();
    await session.page.keyboard.press('End');
    await session.page.keyboard.type(' → m³/s');
  }

  test('shows the text and names the encoding it saves in', async () => {
    const { page, tolvane } = session;
    await page.goto(`${tolvane.origin}/project/${projectId}/file/${encodeURIComponent(rviName)}`);
    await editor().locator('.cm-line', { hasText: comment }).first().waitFor();
    assert.match(await page.getByTestId('editor-file-encoding').textContent(), /Windows-1252/);
  });

  test('asks before saving as UTF-8 and changes nothing when cancelled', async () => {
    const { page } = session;
    await addArrowToTheComment();
    await save();
    const dialog = page.getByRole('dialog', { name: 'Save as UTF-8?' });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /can't hold “→”/);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(await readFile(join(modelDir, rviName)), original);
  });

  test('saves the file as UTF-8 when the user chooses it', async () => {
    const { page } = session;
    await save();
    const dialog = page.getByRole('dialog', { name: 'Save as UTF-8?' });
    await dialog.getByRole('button', { name: 'Save as UTF-8' }).click();
    await dialog.waitFor({ state: 'hidden' });
    // The dialog closes as the save is sent; the badge names UTF-8 once it is written.
    await page.getByTestId('editor-file-encoding').getByText(/UTF-8/).waitFor();
    // The comment line in UTF-8 now; every other byte as it was.
    const fixture = await readFile(join(salmonSource, rviName));
    const expected = Buffer.concat([Buffer.from(`${comment} → m³/s\r\n`, 'utf8'), fixture]);
    assert.deepEqual(await readFile(join(modelDir, rviName)), expected);
  });
});

describe('a parameter file with a byte-order mark in the editor', { skip }, () => {
  let session;
  let modelDir;
  let projectId;
  const rvpName = 'raven-hbv-salmon.rvp';
  let withoutMark;

  before(async () => {
    modelDir = join(await makeTempDir('tolvane-e2e-bom-'), 'Salmon');
    await cp(salmonSource, modelDir, { recursive: true });
    await chmod(modelDir, 0o755);
    for (const name of await readdir(modelDir, { recursive: true })) await chmod(join(modelDir, name), 0o755);
    const rvp = join(modelDir, rvpName);
    withoutMark = await readFile(rvp);
    await writeFile(rvp, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), withoutMark]));
    session = await startSession();
    projectId = await openModelFolder(session.tolvane, modelDir);
    await session.page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    if (modelDir) await removeDir(resolve(modelDir, '..'));
  });

  test('names the mark and saves the file without it, every other byte kept', async () => {
    const { page, tolvane } = session;
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.goto(`${tolvane.origin}/project/${projectId}/file/${encodeURIComponent(rvpName)}`);
    const notice = page.getByTestId('editor-byte-order-mark');
    await notice.waitFor();
    assert.match(await notice.textContent(), /byte-order mark/);
    await page.screenshot({ path: await artifactPath('editor-byte-order-mark-light.png') });
    await setTheme(page, 'dark');  // switched live: the notice takes the dark palette at once
    await page.screenshot({ path: await artifactPath('editor-byte-order-mark-dark.png') });
    await setTheme(page, 'light');
    await notice.getByRole('button', { name: 'Save without the mark' }).click();
    await notice.waitFor({ state: 'hidden' });
    assert.deepEqual(await readFile(join(modelDir, rvpName)), withoutMark);
  });
});
