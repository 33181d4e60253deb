// The server's answers against the interface's answer types, and the screens after a
// calibration, against `tolvane --serve` with the stand-in Raven: on the example project,
// after a run and a calibration, each answer of the main routes fits the type the interface
// reads it as (checked by the TypeScript compiler), and no page shows "[object Object]".
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { answerTypeFailures } from './support/answer-types.mjs';
import { standInRaven, startSession } from './support/tolvane.mjs';

let session;
let projectId;
let executionId;
let calibrationId;

const json = { 'Content-Type': 'application/json' };
async function call(path, { method = 'GET', body } = {}) {
  const answer = await session.api(path, body === undefined ? { method } : { method, headers: json, body: JSON.stringify(body) });
  assert.ok(answer.ok, `${method} ${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.json();
}

async function until(read, done, what) {
  for (let i = 0; i < 480; i += 1) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  throw new Error(`${what} did not end`);
}

before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  session = await startSession();
  await call('/api/settings/raven', { method: 'PUT', body: { executable_path: standInRaven } });
  projectId = (await call('/api/projects/examples/simple-lumped-hbv/open', { method: 'POST' })).id;
  executionId = (await call('/api/execution', { method: 'POST', body: { project_id: projectId } })).execution_id;
  const run = await until(() => call(`/api/execution/${executionId}`), (r) => ['completed', 'failed', 'cancelled'].includes(r.status), 'the run');
  assert.equal(run.status, 'completed');
  const started = await call('/api/calibration/start', {
    method: 'POST',
    body: { project_id: projectId, algorithm: 'DDS', max_iterations: 3, parameters: [{ name: 'RAINSNOW_TEMP', min_value: -1, max_value: 2 }] },
  });
  calibrationId = started.calibration_id;
  const ended = await until(() => call(`/api/calibration/${calibrationId}/status`), (s) => !['starting', 'running', 'stopping'].includes(s.status), 'the calibration');
  assert.equal(ended.status, 'completed', JSON.stringify(ended));
});

after(async () => {
  await session?.close();
  assert.deepEqual(session?.pageErrors ?? [], []);
});

describe('after a run and a calibration of the example', () => {
  test('every answer of the main routes fits the type the interface reads it as', async () => {
    const p = projectId;
    const routes = [
      ['/api/health', 'client.HealthAnswer'],
      ['/api/projects', 'types.Project[]'],
      [`/api/projects/${p}`, 'types.Project'],
      [`/api/projects/${p}/output-options`, 'projects.OutputOptionsAnswer'],
      ['/api/settings', 'types.SettingsSnapshot'],
      [`/api/models/${p}/files`, 'models.StoredModelFile[]'],
      [`/api/models/${p}/reads`, 'models.ModelReads'],
      [`/api/models/${p}/run-state`, 'models.ModelRunState'],
      [['POST', '/api/diagnostics/validate', { project_id: p, strict: false }], 'execution.ModelCheck'],
      [`/api/diagnostics/health-check/${p}`, 'execution.RunHealthAnswer'],
      [`/api/execution/project/${p}`, 'execution.ExecutionView[]'],
      [`/api/execution/${executionId}`, 'execution.ExecutionView'],
      [`/api/results/${p}/hydrographs`, 'results.HydrographSeries[]'],
      [`/api/results/${p}/metrics`, 'results.MetricsAnswer'],
      [`/api/results/${p}/evaluation-periods`, 'results.EvaluationPeriodsAnswer'],
      [`/api/results/${p}/run-history`, 'results.RunHistoryAnswer'],
      [`/api/results/${p}/files`, 'results.OutputFileEntry[]'],
      [`/api/results/${p}/integrity`, 'results.IntegrityAnswer'],
      [`/api/calibration/projects/${p}/sessions`, '{ sessions?: types.CalibrationSession[] }'],
      [`/api/calibration/${calibrationId}/status`, 'types.CalibrationSession'],
      [`/api/calibration/${calibrationId}/history`, '{ history: calibration.CalibrationEvaluation[] }'],
      [`/api/calibration/projects/${p}/pairs`, 'calibration.CalibrationPairsAnswer'],
      [`/api/calibration/projects/${p}/parameters`, 'calibration.ParameterAnswer[]'],
      [`/api/calibration/projects/${p}/observed-data`, 'calibration.ObservedDataSummary'],
      [`/api/data/${p}/catalog`, 'data.DataCatalogAnswer'],
      [`/api/data/${p}/period-alignment`, 'data.PeriodAlignment'],
      [`/api/scenarios/model-inputs?project_id=${p}`, 'scenarios.ModelInputsAnswer'],
      [`/api/scenarios/list?project_id=${p}`, 'types.Scenario[]'],
      [`/api/scenarios/batch/list?project_id=${p}`, 'types.ScenarioBatch[]'],
      [`/api/calibration/projects/${p}/sensitivity`, '{ sensitivity: calibration.StoredSensitivity | null }'],
      ['/api/reporting/templates', 'reporting.ReportTemplatesAnswer'],
      [`/api/reporting/list?project_id=${p}`, 'reporting.ReportListAnswer'],
      // Last: it writes the calibrated values into the model.
      [['POST', `/api/calibration/${calibrationId}/apply`], 'calibration.CalibrationApplied'],
    ];
    const checks = [];
    for (const [route, type] of routes) {
      const [method, path, body] = Array.isArray(route) ? route : ['GET', route];
      checks.push({ route: `${method} ${path.replace(p, '{project}')}`, type, value: await call(path, { method, body }) });
    }
    assert.deepEqual(await answerTypeFailures(checks), []);
  });

  test('no page shows "[object Object]", and the results panel names the calibrated gauge', async () => {
    const { page, tolvane } = session;
    await page.goto(tolvane.url);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    const { gauge } = await call(`/api/calibration/${calibrationId}/status`);
    assert.ok(gauge?.label, 'the calibration scored a named gauge');
    for (const path of ['/config', '/run', '/results', '/results/fit', `/calibration?session=${calibrationId}`, '/sensitivity', '/scenarios']) {
      await page.goto(`${tolvane.origin}/project/${projectId}${path}`);
      await page.getByText(/^Best NSE /).first().waitFor();
      await page.waitForLoadState('networkidle');
      const text = await page.evaluate(() => document.body.innerText);
      assert.doesNotMatch(text, /\[object Object\]/, path);
      assert.ok(text.includes(`at ${gauge.label}`), `${path}: the gauge ${gauge.label} is named`);
    }
  });
});
