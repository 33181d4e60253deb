// The Results page as the end-to-end tests drive it: the project to put output in, the page's
// address, its chart types and the downloads of its exports, bound to one session.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

export function resultsHelpers({ tolvane, page, api }) {
  async function apiJson(path, init) {
    const answer = await api(path, init);
    assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
    return answer.json();
  }

  const createProject = (name) => apiJson('/api/projects', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name }) });

  const resultsPage = (projectId, view = '') => `${tolvane.origin}/project/${projectId}/results${view ? `/${view}` : ''}`;

  async function chooseChart(label) {
    await page.getByTestId('chart-type-menu').click();
    await page.getByRole('menuitem', { name: new RegExp(`^${label}`) }).click();
    await page.getByTestId('chart-card').getByRole('heading', { name: label, exact: true }).waitFor();
  }

  /** The hydrographs view on its hydrograph, whichever chart the page was left on. */
  async function openHydrograph(projectId) {
    await page.goto(resultsPage(projectId));
    await page.getByTestId('chart-type-menu').waitFor({ timeout: 30_000 });
    if ((await page.getByTestId('chart-type-menu').textContent()) !== 'Hydrograph') await chooseChart('Hydrograph');
    await page.getByTestId('hydrograph-chart').waitFor({ timeout: 30_000 });
  }

  async function download(trigger) {
    const [file] = await Promise.all([page.waitForEvent('download'), trigger()]);
    return { name: file.suggestedFilename(), bytes: await readFile(await file.path()) };
  }

  /** Resolves once the chart has drawn its latest option and armed its drag brush. */
  const chartReady = (locator) => locator.and(page.locator('[data-ready="true"]')).waitFor({ timeout: 30_000 });

  return { apiJson, createProject, resultsPage, chooseChart, openHydrograph, download, chartReady };
}
