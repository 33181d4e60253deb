// Browser mode: `tolvane --serve` serves the embedded interface, which talks to the API with
// the cookie set by the printed address.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { artifactPath, launchChromium, makeTempDir, removeDir, startTolvane } from './support/tolvane.mjs';

let storeDir;
let tolvane;
let browser;
let page;
const requests = [];

before(async () => {
  storeDir = await makeTempDir('tolvane-e2e-store-');
  tolvane = await startTolvane({ storeDir });
  browser = await launchChromium();
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.on('request', (request) => requests.push(request.url()));
});

after(async () => {
  await browser?.close();
  await tolvane?.stop();
  await removeDir(storeDir);
});

/** The dashboard has asked the API for the project list and shows its answer. */
async function dashboardLoaded() {
  await page.getByRole('heading', { name: 'Projects' }).waitFor({ timeout: 20_000 });
  await page.getByText('No saved projects yet').waitFor({ timeout: 20_000 });
}

test('the printed address opens the dashboard, which reads the projects from the API', async () => {
  await page.goto(tolvane.url);
  await dashboardLoaded();
  assert.equal(await page.title(), 'Projects · Tolvane');
  assert.ok(await page.getByRole('link', { name: 'Tolvane home' }).isVisible());
  await page.screenshot({ path: await artifactPath('e2e-browser-mode.png'), fullPage: true });
});

test('the page holds the session cookie and the API accepts it', async () => {
  const cookies = await browser.context.cookies(tolvane.origin);
  const token = cookies.find((c) => c.name === 'tolvane_token');
  assert.ok(token, `no token cookie among ${JSON.stringify(cookies.map((c) => c.name))}`);
  assert.equal(token.httpOnly, true);

  const answer = await page.evaluate(async () => {
    const response = await fetch('/api/monitoring/status');
    return { status: response.status, body: await response.json() };
  });
  assert.equal(answer.status, 200);
  assert.equal(answer.body.health, 'ok');
});

test('a request without the token is refused and one with it is served', async () => {
  const bare = await fetch(`${tolvane.origin}/api/monitoring/status`);
  assert.equal(bare.status, 403);
  const bearer = await fetch(`${tolvane.origin}/api/monitoring/status`, {
    headers: { Authorization: `Bearer ${tolvane.token}` },
  });
  assert.equal(bearer.status, 200);
});

test('a deep link loads the interface and shows the not-found view', async () => {
  await page.goto(`${tolvane.origin}/no/such/screen`);
  await page.getByText('Page not found').waitFor({ timeout: 20_000 });
  await page.getByRole('button', { name: 'Dashboard' }).click();
  await dashboardLoaded();
});

test('a failed call shows the answer\'s detail text', async () => {
  await page.route('**/api/projects', (route) =>
    route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ detail: 'Service is starting' }) }),
  );
  try {
    await page.goto(tolvane.origin);
    await page.getByText('Could not load projects').waitFor({ timeout: 20_000 });
    await page.getByText('Service is starting', { exact: true }).waitFor();
  } finally {
    await page.unroute('**/api/projects');
  }
});

test('the page fetches nothing from outside the API origin', () => {
  assert.ok(requests.length > 0);
  const foreign = requests.filter((url) => !url.startsWith(`${tolvane.origin}/`) && !url.startsWith('data:'));
  assert.deepEqual(foreign, []);
});

test('SIGTERM stops the program with exit code 0', async () => {
  await browser.close();
  browser = undefined;
  const { code, signal } = await tolvane.stop();
  assert.equal(signal, null, tolvane.output.join('\n'));
  assert.equal(code, 0, tolvane.output.join('\n'));
});
