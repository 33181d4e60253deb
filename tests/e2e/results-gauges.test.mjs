// The Results page of a model of several gauges, in Chromium against `tolvane --serve` over a
// throw-away store: a copy of the Nith model and its run, two gauges. The hydrograph opens on
// the gauge its header names; the flow-duration, observed-vs-simulated, residuals and monthly
// charts follow the one gauge picker and name the gauge; in the dark theme each gauge's observed
// and simulated lines are a clear step apart; the palette finds the Fit page.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { resultsHelpers } from './support/results.mjs';
import { copyInto, repoRoot, setTheme, startSession } from './support/tolvane.mjs';

const fixturesDir = process.env.TOLVANE_FIXTURES_DIR || join(repoRoot, '..', 'shared', 'fixtures');
const nithOutput = join(fixturesDir, 'raven-output', 'Nith');
const nithModel = join(fixturesDir, 'raven-models', 'Nith');
const skipReason = existsSync(join(nithOutput, 'run1_Hydrographs.csv')) && existsSync(join(nithModel, 'Nith.rvi')) ? false : `the shared fixtures are absent (${fixturesDir})`;

let session;
let page;
let apiJson, createProject, chooseChart, openHydrograph, download, chartReady;

before(async () => {
  if (skipReason) return;
  session = await startSession();
  ({ page } = session);
  ({ apiJson, createProject, chooseChart, openHydrograph, download, chartReady } = resultsHelpers(session));
  await page.goto(session.tolvane.url);
  await page.getByRole('heading', { name: 'Projects' }).waitFor();
});

after(async () => {
  await session?.close();
});

/** The OKLab distance of two "#rrggbb" colours (1 is the distance of black from white). */
function oklabDistance(first, second) {
  const oklab = (hex) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const v = parseInt(hex.slice(i, i + 2), 16) / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    const [l, m, s] = [
      0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b,
      0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b,
      0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b,
    ].map(Math.cbrt);
    return [
      0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
      1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
      0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
    ];
  };
  const [a, b] = [oklab(first), oklab(second)];
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

describe('a model of several gauges (Nith)', { skip: skipReason }, () => {
  let projectId;

  before(async () => {
    const project = await createProject('Nith gauges');
    projectId = project.id;
    await copyInto(nithOutput, join(project.workspace_path, 'output'));
    await copyInto(nithModel, join(project.workspace_path, 'input'));
  });

  /** The gauges the server scored, in its order, with its default first. */
  async function gauges() {
    const metrics = await apiJson(`/api/results/${projectId}/metrics`);
    const pairs = metrics.pair_metrics.filter((p) => p.available);
    assert.ok(pairs.length >= 2, 'the model has several gauges');
    const first = pairs.find((p) => p.pair_id === metrics.default_pair_id) ?? pairs[0];
    return [first, ...pairs.filter((p) => p !== first)];
  }

  test('the hydrograph opens on the gauge its header names, and the picker changes both', async () => {
    const [first, second] = await gauges();
    await openHydrograph(projectId);
    const picker = page.getByRole('combobox', { name: 'Gauge' });
    await picker.waitFor();
    const named = (pair) => pair.subbasin_name || `Subbasin ${pair.subbasin_id}`;
    assert.equal(await picker.inputValue(), named(first));
    assert.equal(await page.getByTestId('series-menu').textContent(), '2 series · m³/s');
    assert.match(await page.getByTestId('chart-card-description').textContent(), new RegExp(`^${named(first)}: NSE`));
    await picker.click();
    await page.getByRole('option', { name: named(second), exact: true }).click();
    await page.getByTestId('chart-card-description').getByText(new RegExp(`^${named(second)}: NSE`)).waitFor();
    assert.equal(await page.getByTestId('series-menu').textContent(), '2 series · m³/s');
    await page.getByTestId('export-menu').click();
    const svg = (await download(() => page.getByRole('menuitem', { name: /SVG image/ }).click())).bytes.toString('utf8');
    assert.ok(svg.includes(`>${second.simulated_column.replace(/ \[.*$/, '')}<`), 'the chart draws the second gauge');
    assert.ok(!svg.includes(`>${first.simulated_column.replace(/ \[.*$/, '')}<`), 'and not the first');
  });

  test('the flow-duration view has the same picker and names the gauge in its legend', async () => {
    const [, second] = await gauges();
    await openHydrograph(projectId);
    await chooseChart('Flow duration');
    await page.getByTestId('fdc-chart').waitFor({ timeout: 30_000 });
    const named = second.subbasin_name || `Subbasin ${second.subbasin_id}`;
    assert.equal(await page.getByRole('combobox', { name: 'Gauge' }).inputValue(), named, 'the gauge chosen on the hydrograph stays chosen');
    await page.getByTestId('export-menu').click();
    const svg = (await download(() => page.getByRole('menuitem', { name: /SVG image/ }).click())).bytes.toString('utf8');
    assert.ok(svg.includes(`>${named} observed<`) && svg.includes(`>${named} simulated<`), 'the legend names the gauge');
    await chooseChart('Hydrograph');
  });

  test('the observed-vs-simulated, residuals and monthly charts follow the picker and name the gauge', async () => {
    const pickable = await gauges();
    const series = await apiJson(`/api/results/${projectId}/hydrographs`);
    const named = (pair) => pair.subbasin_name || `Subbasin ${pair.subbasin_id}`;
    /** The largest flow on a day both of the gauge's series have one. */
    const largest = (pair) => {
      const [observed, simulated] = [pair.observed_label, pair.simulated_column].map((name) => series.find((s) => s.variable === name).values);
      return Math.max(...observed.flatMap((o, i) => (Number.isFinite(o) && Number.isFinite(simulated[i]) ? [o, simulated[i]] : [])));
    };
    const [low, high] = [...pickable].sort((a, b) => largest(a) - largest(b));
    assert.ok(largest(low) < largest(high), 'the gauges peak differently');
    const pick = async (pair) => {
      const picker = page.getByRole('combobox', { name: 'Gauge' });
      if ((await picker.inputValue()) === named(pair)) return;
      await picker.click();
      await page.getByRole('option', { name: named(pair), exact: true }).click();
      await page.getByTestId('chart-card-description').getByText(new RegExp(`^${named(pair)}: NSE`)).waitFor();
    };

    await openHydrograph(projectId);
    await chooseChart('Observed vs simulated');
    for (const pair of [low, high]) {
      await pick(pair);
      await page.getByTestId('scatter-chart').waitFor();
      await page.getByTestId('export-menu').click();
      const svg = (await download(() => page.getByRole('menuitem', { name: /SVG image/ }).click())).bytes.toString('utf8');
      assert.ok(svg.includes(`>${named(pair)} observed (m³/s)<`) && svg.includes(`>${named(pair)} simulated (m³/s)<`), `the axes name ${named(pair)}`);
      // The axes end at the shown gauge's flows: above its own largest, below the other's where it is the lower.
      const top = Math.max(...[...svg.matchAll(/>(\d+(?:\.\d+)?)</g)].map((m) => Number(m[1])));
      assert.ok(top >= largest(pair), `${named(pair)}: the axes reach ${largest(pair)} (top tick ${top})`);
      if (pair === low) assert.ok(top < largest(high), `${named(pair)}: not the other gauge's points (top tick ${top})`);
    }

    await chooseChart('Residuals');
    const drawn = [];
    for (const pair of [high, low]) {
      await pick(pair);
      await chartReady(page.getByTestId('residuals-chart'));
      await page.getByTestId('export-menu').click();
      const svg = (await download(() => page.getByRole('menuitem', { name: /SVG image/ }).click())).bytes.toString('utf8');
      assert.ok(svg.includes(`>${named(pair)} residual<`), `the legend names ${named(pair)}`);
      drawn.push(svg.replaceAll(named(pair), ''));
    }
    assert.notEqual(drawn[0], drawn[1], 'each gauge draws its own residuals');

    await chooseChart('Monthly');
    for (const pair of [high, low]) {
      await pick(pair);
      const bias = await apiJson(`/api/results/${projectId}/monthly-bias?pair_id=${encodeURIComponent(pair.pair_id)}`);
      const january = bias.months.find((m) => m.month === 1);
      const firstRow = page.getByTestId('monthly-table').locator('tbody tr').first();
      await firstRow.getByText(january.observed_mean.toFixed(2), { exact: true }).waitFor();
      assert.equal(await firstRow.textContent(), `Jan${january.observed_mean.toFixed(2)}${january.simulated_mean.toFixed(2)}${january.pbias.toFixed(1)}${january.n}`);
      await page.getByTestId('monthly-chart').locator('svg text', { hasText: `${named(pair)} PBIAS (%)` }).waitFor();
    }
    assert.equal(await page.getByRole('combobox', { name: 'Pair' }).count(), 0, 'one picker, not a second one of pairs');
    await chooseChart('Hydrograph');
  });

  test("in the dark theme each gauge's observed and simulated lines are drawn in colours a clear step apart", async () => {
    const pickable = await gauges();
    await openHydrograph(projectId);
    await setTheme(page, 'dark');
    try {
      for (const gauge of pickable) {
        const named = gauge.subbasin_name || `Subbasin ${gauge.subbasin_id}`;
        const picker = page.getByRole('combobox', { name: 'Gauge' });
        if ((await picker.inputValue()) !== named) {
          await picker.click();
          await page.getByRole('option', { name: named, exact: true }).click();
          await page.getByTestId('chart-card-description').getByText(new RegExp(`^${named}: NSE`)).waitFor();
        }
        const [observed, simulated] = await shownColours(gauge);
        await chartReady(page.getByTestId('hydrograph-chart'));
        const painted = await paintedPixels(page.getByTestId('hydrograph-chart'), [observed, simulated]);
        assert.ok(painted.every((n) => n >= 30), `${named}: both lines are drawn in their menu colours (${observed}: ${painted[0]} px, ${simulated}: ${painted[1]} px)`);
        const apart = oklabDistance(observed, simulated);
        assert.ok(apart >= 0.2, `${named}: observed ${observed} and simulated ${simulated} stand ${apart.toFixed(3)} apart in OKLab`);
      }
    } finally {
      await setTheme(page, 'light');
    }
  });

  /** The series menu's swatch colours of the gauge's observed and simulated series, as #rrggbb. */
  async function shownColours(gauge) {
    await page.getByTestId('series-menu').click();
    const swatch = (name) =>
      page.getByRole('checkbox', { name, exact: true }).locator('xpath=ancestor::*[contains(@class,"mantine-Checkbox-root")]').locator('.series-swatch').evaluate((e) => getComputedStyle(e).backgroundColor);
    const colours = [await swatch(gauge.observed_label), await swatch(gauge.simulated_column ?? gauge.simulated_label)];
    await page.keyboard.press('Escape');
    return colours.map((rgb) => `#${rgb.match(/\d+/g).slice(0, 3).map((v) => Number(v).toString(16).padStart(2, '0')).join('')}`);
  }

  /** How many pixels of the chart's canvas are drawn in exactly each colour. */
  const paintedPixels = (chart, colours) =>
    chart.locator('canvas').first().evaluate((canvas, wanted) => {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const counts = wanted.map(() => 0);
      const keys = wanted.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(','));
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] !== 255) continue;
        const at = keys.indexOf(`${data[i]},${data[i + 1]},${data[i + 2]}`);
        if (at >= 0) counts[at] += 1;
      }
      return counts;
    }, colours);

  test('the palette finds the Fit page by its name', async () => {
    await openHydrograph(projectId);
    await page.keyboard.press('Control+k');
    const search = page.getByRole('textbox', { name: 'Command palette' });
    await search.waitFor();
    await search.fill('fit');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/results\/fit$/);
    await page.getByTestId('results-fit').waitFor();
  });
});
