// A file the model reads from a folder of the model folder (the observed flow in data_obs/),
// in Chromium: the files panel names it by its path, the editor opens it and saves it there,
// and it is never taken for the model's main .rvt.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startSession } from './support/tolvane.mjs';

const flow = ':ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 2\n1.5\n2.5\n:EndObservationData\n';

describe('a model file in a folder of the model folder', () => {
  let session;
  let projectId;
  let flowFile;

  const postJson = (path, body) =>
    session.api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const editor = () => session.page.getByTestId('raven-code-editor');

  before(async () => {
    session = await startSession();
    const created = await postJson('/api/projects', { name: 'Observed', model_type: 'custom' });
    assert.equal(created.status, 201, await created.clone().text());
    const project = await created.json();
    projectId = project.id;
    const modelDir = join(project.workspace_path, 'input');
    await mkdir(join(modelDir, 'data_obs'), { recursive: true });
    flowFile = join(modelDir, 'data_obs', 'flow.rvt');
    await writeFile(flowFile, flow);
    await postJson(`/api/models/${projectId}/files/model.rvi`, { content: ':StartDate 2000-01-01 00:00:00\n:Duration 2\n' });
    await postJson(`/api/models/${projectId}/files/model.rvt`, { content: ':RedirectToFile data_obs/flow.rvt\n' });
    await session.page.goto(session.tolvane.url);
  });

  after(async () => {
    await session?.close();
  });

  test('the files panel names it by its path, and the main .rvt stays the model folder\u2019s own', async () => {
    const { page, tolvane } = session;
    await page.goto(`${tolvane.origin}/project/${projectId}/config`);
    const card = page.getByRole('link', { name: /data_obs\/flow\.rvt/ });
    await card.waitFor();
    assert.match(await card.textContent(), /Raven input file/);
    assert.match(await page.getByRole('link', { name: /Time series data/ }).textContent(), /model\.rvt/);
  });

  test('the editor opens it from the panel and saves it where it lies', async () => {
    const { page } = session;
    await page.getByRole('link', { name: /data_obs\/flow\.rvt/ }).click();
    const line = editor().locator('.cm-line', { hasText: ':EndObservationData' }).first();
    await line.waitFor();
    await line.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' # checked');
    await page.getByTestId('editor-toolbar').getByRole('button', { name: 'Save', exact: true }).click();
    for (let tries = 0; tries < 100 && !(await readFile(flowFile, 'utf8')).includes('# checked'); tries += 1) {
      await new Promise((done) => setTimeout(done, 100));
    }
    assert.equal(await readFile(flowFile, 'utf8'), flow.replace(':EndObservationData', ':EndObservationData # checked'));
  });
});
