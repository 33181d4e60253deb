// The report files the C++ tests write (artifacts/report-sample.*) as a reader sees them: the
// Markdown file in Chromium, saved as a screenshot beside them. It skips where the unit tests
// have not run first.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { artifactPath, artifactsDir, launchChromium } from './support/tolvane.mjs';

const markdown = join(artifactsDir, 'report-sample.md');
const skip = existsSync(markdown) ? false : `${markdown} is not there: run the C++ report tests first`;

describe('the sample report files', { skip }, () => {
  let browser;
  let page;

  before(async () => {
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setViewportSize({ width: 1000, height: 700 });
  });

  after(async () => {
    await browser?.close();
  });

  test('the Markdown report opens in Chromium with its title and headings', async () => {
    await page.goto(pathToFileURL(markdown).href);
    const text = await page.locator('body').innerText();
    assert.match(text, /^# \S/m, 'a title line');
    assert.match(text, /^## \S/m, 'a section heading');
    assert.match(text, /^\|.*\|$/m, 'a table row');
    await page.screenshot({ path: await artifactPath('report-markdown-chromium.png') });
  });
});
