// The model file editor by keyboard alone, on a copy of the Nith model: Ctrl+S saves a
// source and a visual edit, the focus stays on the control used after Save and Revert, Revert
// asks before it discards a draft, the source editor says how to leave it, and the view
// switch is one labelled Tab stop. Skips where the fixtures are absent.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { cp, mkdir, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { repoRoot, startSession } from './support/tolvane.mjs';

const fixtures = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const model = join(fixtures, 'raven-models', 'Nith');
const skip = existsSync(join(model, 'Nith.rvi')) ? false : `the shared fixtures are absent (${fixtures})`;
const json = { 'Content-Type': 'application/json' };

describe('the model file editor by keyboard', { skip }, () => {
  let session;
  let page;
  let projectId;
  let input;

  const onDisk = (name) => readFile(join(input, name), 'utf8');
  const toolbar = () => page.getByTestId('editor-toolbar');
  const editor = () => page.getByTestId('raven-code-editor');
  const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent?.trim() || document.activeElement?.tagName);
  const focusInEditor = () => page.evaluate(() => Boolean(document.activeElement?.closest('[data-testid="raven-code-editor"]')));
  const saved = () => page.getByText('File saved').last().waitFor();

  /** Opens the file's source and puts the cursor at the end of the line holding `text` (`fromEnd`: a line near the file's end, brought into view first). */
  async function openAt(name, text, fromEnd = false) {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/file/${name}`);
    if (fromEnd) {
      await editor().locator('.cm-line').first().click();
      await page.keyboard.press('Control+End');
    }
    const line = editor().locator('.cm-line', { hasText: text }).first();
    await line.waitFor({ timeout: 30_000 });
    await line.click();
    await page.keyboard.press('End');
  }

  before(async () => {
    session = await startSession();
    page = session.page;
    await page.setViewportSize({ width: 1440, height: 900 });
    const created = await session.api('/api/projects', { method: 'POST', headers: json, body: JSON.stringify({ name: 'Nith keyboard' }) });
    assert.ok(created.ok, await created.clone().text());
    const project = await created.json();
    projectId = project.id;
    input = join(project.workspace_path, 'input');
    await mkdir(input, { recursive: true });
    for (const name of await readdir(model)) await cp(join(model, name), join(input, name), { recursive: true });
    await page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
    assert.deepEqual(session?.pageErrors ?? [], []);
  });

  test('Ctrl+S saves a source edit and the focus stays in the editor', async () => {
    await openAt('Nith.rvi', ':Duration');
    await page.keyboard.type(' # by keys');
    await page.keyboard.press('Control+s');
    await saved();
    assert.match(await onDisk('Nith.rvi'), /^:Duration.* # by keys\r?$/m);
    assert.ok(await focusInEditor(), 'the focus is still in the editor');
  });

  test('Ctrl+S on a line far down keeps the caret on it and the view where it was', async () => {
    await openAt('Nith.rvi', ':WriteForcingFunctions', true);
    const caret = () =>
      page.evaluate(() => {
        const line = document.querySelector('[data-testid="raven-code-editor"] .cm-activeLine');
        return { line: line?.textContent ?? null, top: Math.round(line?.getBoundingClientRect().top ?? -1), gutter: document.querySelector('[data-testid="raven-code-editor"] .cm-activeLineGutter')?.textContent ?? null };
      });
    await page.keyboard.type(' # kept');
    const before = await caret();
    assert.notEqual(before.gutter, '1', 'the edit is below line 1');
    await page.keyboard.press('Control+s');
    await saved();
    assert.match(await onDisk('Nith.rvi'), /^:WriteForcingFunctions # kept\r?$/m);
    await page.waitForTimeout(300);
    assert.deepEqual(await caret(), before, 'the caret stays on the edited line and the view does not scroll');
    // The next key goes where the caret was, at the end of the edit.
    await page.keyboard.type('!');
    assert.equal((await caret()).line, ':WriteForcingFunctions # kept!');
  });

  test('Ctrl+F opens the search and finds; Ctrl+H opens replace', async () => {
    await openAt('Nith.rvi', ':Duration');
    const text = await editor().locator('.cm-content').textContent();
    await page.keyboard.press('Control+f');
    const find = editor().getByRole('textbox', { name: /find/i }).or(editor().locator('.cm-search input[name="search"]')).first();
    await find.waitFor();
    assert.ok(await find.evaluate((el) => el === document.activeElement), 'the find field has the focus');
    await page.keyboard.type(':StartDate');
    await page.keyboard.press('Enter');
    const selected = await page.evaluate(() => window.getSelection()?.toString() ?? '');
    assert.equal(selected, ':StartDate', 'Enter selects the next match in the file');
    assert.equal(await editor().locator('.cm-content').textContent(), text, 'nothing typed went into the file');
    await page.keyboard.press('Escape');
    await editor().locator('.cm-search').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+h');
    const replace = editor().locator('.cm-search input[name="replace"]');
    await replace.waitFor();
    assert.ok(await replace.evaluate((el) => el === document.activeElement), 'Ctrl+H puts the focus in the replace field');
    await page.keyboard.press('Escape');
  });

  test('the palette opens a model file by its name, and the focus lands on the new view\'s heading', async () => {
    await openAt('Nith.rvi', ':Duration');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+k');
    await page.getByRole('textbox', { name: 'Command palette' }).fill('Nith.rvh');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/file\/Nith\.rvh$/);
    const heading = page.getByRole('heading', { level: 1, name: 'Nith.rvh' });
    await heading.waitFor();
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Nith.rvh', 'the focus is on the heading, not the page body');
  });

  test('the editor says how to leave it, and Escape then Tab does', async () => {
    await openAt('Nith.rvi', ':Duration');
    const hint = page.getByText('Esc then Tab to move on');
    await hint.waitFor();
    assert.ok(await hint.isVisible());
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.equal(await focusInEditor(), false, 'the Tab left the editor');
    assert.equal(await hint.isVisible(), false, 'the hint shows only while the editor has the focus');
  });

  test('after Save the focus is on Save', async () => {
    await openAt('Nith.rvi', ':Duration');
    await page.keyboard.type(' # saved by the button');
    const save = toolbar().getByRole('button', { name: 'Save', exact: true });
    await save.focus();
    await page.keyboard.press('Enter');
    await saved();
    assert.match(await onDisk('Nith.rvi'), /# saved by the button/);
    await page.waitForTimeout(300);
    assert.equal(await save.evaluate((b) => b === document.activeElement), true, `the focus is on ${await focusedName()}`);
  });

  test('Revert asks before it discards the draft, and the focus returns to the editor', async () => {
    const before = await onDisk('Nith.rvi');
    await openAt('Nith.rvi', ':Duration');
    await page.keyboard.type(' # a draft');
    const revert = toolbar().getByRole('button', { name: 'Revert' });
    await revert.click();
    const dialog = page.getByRole('dialog', { name: 'Discard unsaved changes?' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.ok((await editor().locator('.cm-line', { hasText: '# a draft' }).count()) > 0, 'cancelled, the draft stays');
    await revert.click();
    await dialog.getByRole('button', { name: 'Discard changes' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => !document.body.textContent.includes('# a draft'));
    assert.equal(await onDisk('Nith.rvi'), before);
    await page.waitForFunction(() => Boolean(document.activeElement?.closest('[data-testid="raven-code-editor"]')), null, { timeout: 5000 });
  });

  test('Ctrl+S saves a visual edit; the view switch is one labelled Tab stop moved by arrows', async () => {
    await page.goto(`${session.tolvane.origin}/project/${projectId}/file/Nith.rvp`);
    const views = toolbar().getByRole('radiogroup', { name: 'Editor view' });
    await views.waitFor();
    await views.getByRole('radio', { name: 'Source' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.getByTestId('rvp-visual-editor').waitFor();
    assert.equal(await views.getByRole('radio', { name: 'Visual' }).isChecked(), true);
    // One stop: the next Tab leaves the switch.
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'radio', 'the Tab left the radio group');

    const cell = page.getByLabel('FASTRESA MAX_PERC_RATE');
    assert.equal(await cell.inputValue(), '1.446');
    await cell.fill('2.5');
    await page.waitForTimeout(400);
    await page.keyboard.press('Control+s');
    await saved();
    assert.match(await onDisk('Nith.rvp'), /\b2\.5\b/);
    assert.equal(await cell.evaluate((c) => c === document.activeElement), true, 'the focus stays on the field');
  });
});
