// The server's answers against the interface's answer types, and the screens after a
// calibration, against `tolvane --serve` with the stand-in Raven: every route the
// interface reads JSON from (found in its client and in the server's route table) is
// either fetched here, after a run, a calibration, a sensitivity analysis, scenarios and
// a batch, a report and a data import, or listed below as out of reach with the reason;
// each answer fits the type the interface reads it as (checked by the TypeScript
// compiler), and no page shows "[object Object]".
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { answerTypeFailures, clientCalls, routeOf, serverRoutes } from './support/answer-types.mjs';
import { buildDir, standInRaven, startSession } from './support/tolvane.mjs';

const standInOstrich = join(buildDir, 'tests', 'stand-ins', 'stand_in_ostrich');

let session;
// The ids of what the session made, filled as the steps run.
const ids = {};

const json = { 'Content-Type': 'application/json' };
async function call(path, { method = 'GET', body, headers = {} } = {}) {
  const init =
    body === undefined ? { method, headers } : body instanceof FormData ? { method, headers, body } : { method, headers: { ...json, ...headers }, body: JSON.stringify(body) };
  const answer = await session.api(path, init);
  assert.ok(answer.ok, `${method} ${path}: ${answer.status} ${await answer.clone().text()}`);
  return answer.status === 204 ? null : answer.json();
}

async function until(read, done, what) {
  for (let i = 0; i < 480; i += 1) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  throw new Error(`${what} did not end`);
}
const ended = (s) => !['pending', 'queued', 'starting', 'running', 'stopping', 'initializing'].includes(s.status);

// Ten years of daily flows with a yearly swing, for the statistics and the import.
const days = Array.from({ length: 3650 }, (_, i) => new Date(Date.UTC(2000, 0, 1 + i)).toISOString().slice(0, 10));
const flows = days.map((_, i) => Number((20 + 15 * Math.sin((2 * Math.PI * i) / 365.25) + (i % 7)).toFixed(3)));
const simulated = flows.map((v, i) => Number((v * 0.9 + (i % 3)).toFixed(3)));
const flowCsv = () => new Blob([`timestamp,value\n${days.map((d, i) => `${d},${flows[i]}`).join('\n')}\n`], { type: 'text/csv' });
const form = (fields) => {
  const f = new FormData();
  f.append('file', flowCsv(), 'gauge_flow.csv');
  for (const [k, v] of Object.entries(fields)) f.append(k, String(v));
  return f;
};
const importFields = { source_kind: 'generic_csv', timestamp_col: 'timestamp', value_col: 'value', semantic_type: 'flow' };

// The stand-in Raven holds every run while this file is missing (and says so in
// `<file>.waiting`): a run to cancel, a calibration to stop and a batch to cancel are made so.
let holds;
let release;
async function held(start) {
  await rm(release, { force: true });
  await rm(`${release}.waiting`, { force: true });
  try {
    const started = await start();
    await until(async () => existsSync(`${release}.waiting`), Boolean, 'the held run');
    return started;
  } finally {
    await writeFile(release, '');
  }
}

// Routes the interface reads JSON from that this session cannot reach, each with the
// reason ('METHOD /pattern': 'why'). None today. The two WebSocket routes are not here:
// their messages are read as unknown and checked field by field where they are taken.
const OUT_OF_REACH = {};

// Each route the interface reads, in the order that makes its answer: `path` and `body`
// from the ids so far (the route's pattern with its ids put in where left out), `keep`
// takes what later steps need. Writes come after the reads of what they change. The
// setup's steps run before the tests, as the screens are read after them.
const SETUP = [
  { route: 'PUT /api/settings/raven', body: () => ({ executable_path: standInRaven }) },
  { route: 'POST /api/settings/raven/test', path: () => `/api/settings/raven/test?path=${encodeURIComponent(standInRaven)}` },
  { route: 'POST /api/settings/ostrich/test', path: () => `/api/settings/ostrich/test?path=${encodeURIComponent(standInOstrich)}` },
  { route: 'PUT /api/settings/ostrich', body: () => ({ executable_path: standInOstrich }) },
  { route: 'POST /api/projects/examples/simple-lumped-hbv/open', keep: (p) => (ids.project_id = p.id) },
  {
    route: 'POST /api/execution',
    body: () => ({ project_id: ids.project_id }),
    keep: async (r) => {
      ids.execution_id = r.execution_id;
      assert.equal((await until(() => call(`/api/execution/${r.execution_id}`), ended, 'the run')).status, 'completed');
    },
  },
  {
    route: 'POST /api/calibration/start',
    body: () => ({ project_id: ids.project_id, algorithm: 'DDS', max_iterations: 3, parameters: [{ name: 'RAINSNOW_TEMP', min_value: -1, max_value: 2 }] }),
    keep: async (c) => {
      ids.calibration_id = c.calibration_id;
      const calibrated = await until(() => call(`/api/calibration/${c.calibration_id}/status`), ended, 'the calibration');
      assert.equal(calibrated.status, 'completed', JSON.stringify(calibrated));
    },
  },
];
const STEPS = [
  { route: 'GET /api/health' },
  { route: 'GET /api/monitoring/health' },
  { route: 'GET /api/monitoring/status' },
  { route: 'GET /api/monitoring/logs' },
  { route: 'GET /api/settings' },
  { route: 'GET /api/settings/defaults' },
  { route: 'GET /api/settings/export', keep: (d) => (ids.settingsDocument = d) },
  { route: 'PUT /api/settings/import', body: () => ids.settingsDocument },
  { route: 'GET /api/settings/system' },
  { route: 'PUT /api/settings/preferences', body: () => ({}) },
  { route: 'GET /api/projects' },
  { route: 'GET /api/projects/{project_id}' },
  { route: 'GET /api/projects/{project_id}/model-path' },
  { route: 'GET /api/projects/{project_id}/import-inventory' },
  { route: 'GET /api/projects/{project_id}/analysis-series' },
  { route: 'GET /api/projects/{project_id}/output-options' },
  { route: 'GET /api/projects/{project_id}/preferences' },
  { route: 'PUT /api/projects/{project_id}/preferences', body: () => ({ clear: true }) },
  { route: 'GET /api/models/{project_id}/files', keep: (files) => (ids.modelFile = files.find((f) => f.filename?.endsWith('.rvi'))?.filename ?? files[0].filename) },
  { route: 'GET /api/models/{project_id}/files/{filename}', path: () => `/api/models/${ids.project_id}/files/${encodeURIComponent(ids.modelFile)}`, keep: (f) => (ids.modelText = f) },
  {
    route: 'POST /api/models/{project_id}/files/{filename}',
    path: () => `/api/models/${ids.project_id}/files/${encodeURIComponent(ids.modelFile)}`,
    body: () => ({ file_type: 'rvi', content: ids.modelText.content, filename: ids.modelFile, version: ids.modelText.version }),
    keep: (f) => (ids.modelText = f),
  },
  {
    route: 'POST /api/models/{project_id}/upload',
    body: () => {
      const f = new FormData();
      f.append('file', new Blob([ids.modelText.content]), ids.modelFile);
      return f;
    },
    headers: () => ({ 'If-Match': `"${ids.modelText.version}"` }),
  },
  { route: 'POST /api/models/{project_id}/repair-rvp-visual-format' },
  { route: 'PUT /api/projects/{project_id}/primary-rvi', body: () => ({ primary_rvi: ids.modelFile }) },
  { route: 'POST /api/models/{project_id}/validate/{filename}', path: () => `/api/models/${ids.project_id}/validate/${encodeURIComponent(ids.modelFile)}` },
  { route: 'GET /api/models/{project_id}/reads' },
  { route: 'GET /api/models/{project_id}/run-state' },
  { route: 'GET /api/templates/list', keep: (t) => (ids.template_id = t.templates[0].id) },
  { route: 'GET /api/templates/{template_id}' },
  { route: 'POST /api/projects', body: () => ({ name: 'Spare' }), keep: (p) => ((ids.spare = p.id), (ids.spareFolder = p.workspace_path)) },
  { route: 'PUT /api/projects/{project_id}', path: () => `/api/projects/${ids.spare}`, body: () => ({ name: 'Spare', description: 'For a template' }) },
  { route: 'POST /api/templates/apply', body: () => ({ project_id: ids.spare, template_id: ids.template_id }) },
  { route: 'POST /api/projects/open-folder', body: () => ({ path: ids.spareFolder }) },
  // Without its .rvt the template's model fails in Raven, and the answers about it carry errors.
  { route: 'DELETE /api/models/{project_id}/files/{filename}', path: () => `/api/models/${ids.spare}/files/model.rvt` },
  {
    route: 'POST /api/execution',
    body: () => ({ project_id: ids.spare, force: true }),
    keep: async (r) => {
      ids.failedRun = r.execution_id;
      const run = await until(() => call(`/api/execution/${r.execution_id}`), ended, 'the run of the template');
      assert.equal(run.status, 'failed');
    },
  },
  { route: 'GET /api/execution/{execution_id}', path: () => `/api/execution/${ids.failedRun}` },
  { route: 'GET /api/execution/{execution_id}/logs', path: () => `/api/execution/${ids.failedRun}/logs` },
  { route: 'GET /api/models/{project_id}/run-state', path: () => `/api/models/${ids.spare}/run-state` },
  { route: 'GET /api/models/{project_id}/reads', path: () => `/api/models/${ids.spare}/reads` },
  { route: 'POST /api/diagnostics/validate', body: () => ({ project_id: ids.spare, strict: true }) },
  { route: 'POST /api/diagnostics/diagnose', body: () => ({ project_id: ids.spare, execution_id: ids.failedRun }) },
  { route: 'GET /api/diagnostics/health-check/{project_id}', path: () => `/api/diagnostics/health-check/${ids.spare}` },
  { route: 'GET /api/results/{project_id}/integrity', path: () => `/api/results/${ids.spare}/integrity` },
  { route: 'DELETE /api/projects/{project_id}', path: () => `/api/projects/${ids.spare}?delete_files=true` },
  { route: 'GET /api/settings/cluster/status' },
  { route: 'GET /api/templates/climate-zones' },
  { route: 'GET /api/templates/regional-params' },
  { route: 'POST /api/diagnostics/validate', body: () => ({ project_id: ids.project_id, strict: false }) },
  { route: 'POST /api/diagnostics/diagnose', body: () => ({ project_id: ids.project_id, execution_id: ids.execution_id }) },
  { route: 'GET /api/diagnostics/health-check/{project_id}' },
  { route: 'GET /api/execution/project/{project_id}' },
  { route: 'GET /api/execution/{execution_id}' },
  { route: 'GET /api/execution/{execution_id}/logs' },
  { route: 'GET /api/results/{project_id}/hydrographs' },
  { route: 'GET /api/results/{project_id}/diagnostics' },
  { route: 'GET /api/results/{project_id}/metrics', keep: (m) => (ids.pair = m.default_pair_id) },
  { route: 'PUT /api/results/{project_id}/pair-overrides', body: () => ({ pair_id: ids.pair, simulated_column: null }) },
  { route: 'GET /api/results/{project_id}/evaluation-periods' },
  { route: 'GET /api/results/{project_id}/run-history' },
  { route: 'GET /api/results/{project_id}/water-balance' },
  { route: 'GET /api/results/{project_id}/monthly-bias' },
  { route: 'GET /api/results/{project_id}/flow-duration' },
  { route: 'GET /api/results/{project_id}/residuals' },
  { route: 'GET /api/results/{project_id}/series-catalog' },
  { route: 'GET /api/results/{project_id}/integrity' },
  { route: 'GET /api/results/{project_id}/files', keep: (files) => (ids.outputFile = files.find((f) => f.filename.endsWith('.csv'))?.filename ?? files[0].filename) },
  { route: 'GET /api/results/{project_id}/files/{filename}', path: () => `/api/results/${ids.project_id}/files/${encodeURIComponent(ids.outputFile)}` },
  { route: 'GET /api/calibration/projects/{project_id}/sessions' },
  { route: 'GET /api/calibration/{calibration_id}/status' },
  { route: 'GET /api/calibration/{calibration_id}/history' },
  { route: 'GET /api/calibration/projects/{project_id}/pairs' },
  { route: 'GET /api/calibration/projects/{project_id}/parameters' },
  { route: 'GET /api/calibration/projects/{project_id}/observed-data' },
  {
    route: 'POST /api/calibration/sensitivity',
    body: () => ({ project_id: ids.project_id, method: 'oat', n_samples: 4, objective_function: 'NSE', method_settings: {}, parameters: [{ name: 'RAINSNOW_TEMP', min_value: -1, max_value: 2 }] }),
  },
  { route: 'GET /api/calibration/projects/{project_id}/sensitivity' },
  { route: 'GET /api/calibration/projects/{project_id}/sensitivity/progress' },
  { route: 'GET /api/calibration/run-capacity' },
  { route: 'POST /api/calibration/sensitivity/cancel', body: () => ({ project_id: ids.project_id }) },
  { route: 'POST /api/statistics/descriptive-stats', body: () => ({ data: flows, timestamps: days }) },
  { route: 'POST /api/statistics/extract-peaks', body: () => ({ dates: days, values: flows, method: 'annual_maxima', water_year: false }) },
  { route: 'POST /api/statistics/frequency-analysis', body: () => ({ dates: days, values: flows, method: 'annual_maxima', water_year: false, return_periods: [2, 10], distribution: 'gev' }) },
  { route: 'POST /api/statistics/trend-analysis', body: () => ({ data: flows, dates: days, tests: ['mann_kendall'], alpha: 0.05, aggregation: 'annual_mean' }) },
  { route: 'POST /api/statistics/uncertainty/bootstrap', body: () => ({ data: flows, method: 'percentile', statistic: 'mean', n_bootstrap: 50 }) },
  { route: 'POST /api/statistics/uncertainty/model-bootstrap', body: () => ({ observed: flows, simulated, metric: 'NSE', n_bootstrap: 50 }) },
  { route: 'POST /api/statistics/performance-summary', body: () => ({ observed: flows, simulated, timestamps: days }) },
  { route: 'POST /api/statistics/uncertainty/ensemble-prediction-intervals', body: () => ({ observed: flows, simulated, timestamps: days }) },
  { route: 'POST /api/statistics/uncertainty/glue', body: () => ({ project_id: ids.project_id, calibration_id: ids.calibration_id }) },
  { route: 'POST /api/statistics/uncertainty/glue-from-calibration', body: () => ({ project_id: ids.project_id, calibration_id: ids.calibration_id }) },
  { route: 'POST /api/statistics/uncertainty/parameter-uncertainty', body: () => ({ project_id: ids.project_id, calibration_id: ids.calibration_id }) },
  { route: 'POST /api/data/{project_id}/parse-preview', body: () => form({}) },
  { route: 'POST /api/data/{project_id}/detect-source', body: () => form({}) },
  { route: 'POST /api/data/{project_id}/normalize-preview', body: () => form(importFields) },
  { route: 'POST /api/data/{project_id}/import', body: () => form(importFields), keep: (a) => (ids.dataFile = a.saved_filename) },
  { route: 'GET /api/data/{project_id}/preview', path: () => `/api/data/${ids.project_id}/preview?file_name=${encodeURIComponent(ids.dataFile)}&rows=5` },
  { route: 'GET /api/data/{project_id}/timeseries', path: () => `/api/data/${ids.project_id}/timeseries?file_name=${encodeURIComponent(ids.dataFile)}&timestamp_col=timestamp&value_col=value` },
  { route: 'GET /api/data/{project_id}/quality/metrics', path: () => `/api/data/${ids.project_id}/quality/metrics?file_name=${encodeURIComponent(ids.dataFile)}&timestamp_col=timestamp&value_col=value` },
  { route: 'POST /api/data/{project_id}/prepare-raven-input', body: () => form(importFields) },
  {
    // A Raven file passes through as it is: its manifest says so instead of what was wired.
    route: 'POST /api/data/{project_id}/prepare-raven-input',
    body: () => {
      const f = new FormData();
      const rvt = ':ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 3\n1.0\n2.0\n3.0\n:EndObservationData\n';
      f.append('file', new Blob([rvt]), 'spare_gauge.rvt');
      f.append('source_kind', 'existing_raven');
      return f;
    },
  },
  {
    route: 'POST /api/data/{project_id}/import',
    body: () => form({ ...importFields, semantic_type: 'precipitation' }),
    keep: (a) => (ids.precipFile = a.saved_filename),
  },
  { route: 'POST /api/data/{project_id}/merge-forcing', body: () => ({ precip_file: ids.precipFile }) },
  { route: 'POST /api/data/{project_id}/attach-to-model', body: () => ({ source_file: ids.dataFile, role: 'observation' }) },
  { route: 'POST /api/data/{project_id}/quality-check', body: () => ({ data_file: ids.dataFile, timestamp_col: 'timestamp', value_col: 'value' }) },
  { route: 'GET /api/data/{project_id}/catalog' },
  { route: 'GET /api/data/{project_id}/files' },
  { route: 'GET /api/data/{project_id}/period-alignment' },
  { route: 'GET /api/data/{project_id}/provenance' },
  { route: 'GET /api/data/{project_id}/raven-readiness' },
  { route: 'GET /api/scenarios/model-inputs', path: () => `/api/scenarios/model-inputs?project_id=${ids.project_id}` },
  {
    route: 'POST /api/scenarios/create',
    body: () => ({ name: 'Warm', scenario_type: 'climate_change', parameters: { temperature_delta: 1 }, base_project_id: ids.project_id }),
    keep: (s) => (ids.scenario_id = s.id),
  },
  {
    route: 'POST /api/scenarios/create',
    body: () => ({ name: 'Grid', scenario_type: 'climate_change', parameters: { stress_grid: { temperature_deltas: [0, 1], precipitation_factors: [1] } }, base_project_id: ids.project_id }),
    keep: (s) => ((ids.group = s.stress_group), (ids.members = s.ensemble_member_ids)),
  },
  { route: 'GET /api/scenarios/list', path: () => `/api/scenarios/list?project_id=${ids.project_id}` },
  { route: 'GET /api/scenarios/{scenario_id}' },
  { route: 'PUT /api/scenarios/{scenario_id}', body: () => ({ description: 'One degree warmer' }) },
  { route: 'POST /api/scenarios/{scenario_id}/duplicate', keep: (s) => (ids.copy = s.id) },
  {
    route: 'POST /api/scenarios/{scenario_id}/files',
    path: () => `/api/scenarios/${ids.copy}/files`,
    body: () => {
      const f = new FormData();
      f.append('target', ids.modelFile);
      f.append('file', new Blob([ids.modelText.content]), ids.modelFile);
      return f;
    },
  },
  { route: 'DELETE /api/scenarios/{scenario_id}/files', path: () => `/api/scenarios/${ids.copy}/files?target=${encodeURIComponent(ids.modelFile)}` },
  { route: 'POST /api/scenarios/combine', body: () => ({ name: 'Both', scenario_ids: [ids.scenario_id, ids.copy] }) },
  {
    route: 'POST /api/scenarios/batch/create',
    body: () => ({ name: 'All', scenario_ids: [ids.scenario_id, ...ids.members], max_concurrent: 2 }),
    keep: async (b) => {
      ids.batch_id = b.batch_id;
      await until(() => call(`/api/scenarios/batch/${b.batch_id}`), ended, 'the batch');
    },
  },
  { route: 'GET /api/scenarios/batch/list', path: () => `/api/scenarios/batch/list?project_id=${ids.project_id}` },
  { route: 'GET /api/scenarios/batch/{batch_id}' },
  {
    route: 'POST /api/scenarios/batch/{batch_id}/cancel',
    path: () => `/api/scenarios/batch/${ids.heldBatch}/cancel`,
    prepare: () =>
      held(async () => {
        const body = { name: 'Held', scenario_ids: [ids.scenario_id], max_concurrent: 1 };
        ids.heldBatch = (await call('/api/scenarios/batch/create', { method: 'POST', body })).batch_id;
      }),
    keep: () => until(() => call(`/api/scenarios/batch/${ids.heldBatch}`), ended, 'the cancelled batch'),
  },
  { route: 'POST /api/scenarios/compare', path: () => `/api/scenarios/compare?scenario_ids=${ids.scenario_id}&metrics=NSE` },
  { route: 'POST /api/scenarios/ensemble-spread', body: () => ({ project_id: ids.project_id, scenario_ids: [], confidence_levels: [0.9] }) },
  { route: 'GET /api/scenarios/stress-tests', path: () => `/api/scenarios/stress-tests?project_id=${ids.project_id}` },
  { route: 'GET /api/scenarios/stress-tests/{group}', path: () => `/api/scenarios/stress-tests/${ids.group}?project_id=${ids.project_id}` },
  { route: 'GET /api/reporting/templates' },
  { route: 'POST /api/reporting/preview', body: () => ({ project_id: ids.project_id, report_type: 'technical' }) },
  { route: 'POST /api/reporting/generate', body: () => ({ project_id: ids.project_id, report_type: 'technical', format: 'markdown' }), keep: (r) => (ids.report = r.filename) },
  { route: 'GET /api/reporting/list', path: () => `/api/reporting/list?project_id=${ids.project_id}` },
  { route: 'DELETE /api/reporting/delete/{filename}', path: () => `/api/reporting/delete/${encodeURIComponent(ids.report)}` },
  { route: 'POST /api/projects/{project_id}/output-options/apply-preset', body: () => ({ preset_id: 'results_essentials' }) },
  {
    route: 'POST /api/execution/{execution_id}/cancel',
    path: () => `/api/execution/${ids.heldRun}/cancel`,
    prepare: () => held(async () => (ids.heldRun = (await call('/api/execution', { method: 'POST', body: { project_id: ids.project_id } })).execution_id)),
    keep: () => until(() => call(`/api/execution/${ids.heldRun}`), ended, 'the cancelled run'),
  },
  {
    route: 'POST /api/calibration/{calibration_id}/stop',
    path: () => `/api/calibration/${ids.heldCalibration}/stop`,
    prepare: () =>
      held(async () => {
        const body = { project_id: ids.project_id, algorithm: 'DDS', max_iterations: 50, parameters: [{ name: 'RAINSNOW_TEMP', min_value: -1, max_value: 2 }] };
        ids.heldCalibration = (await call('/api/calibration/start', { method: 'POST', body })).calibration_id;
      }),
    keep: () => until(() => call(`/api/calibration/${ids.heldCalibration}/status`), ended, 'the stopped calibration'),
  },
  // Last: these write the calibrated values and the scenario into the model, then remove.
  { route: 'POST /api/calibration/{calibration_id}/apply' },
  { route: 'POST /api/scenarios/{scenario_id}/apply' },
  { route: 'DELETE /api/scenarios/stress-tests/{group}', path: () => `/api/scenarios/stress-tests/${ids.group}?project_id=${ids.project_id}` },
  { route: 'DELETE /api/scenarios/{scenario_id}', path: () => `/api/scenarios/${ids.copy}` },
  // After everything else: the lists and the history with stored records they cannot read,
  // whose entries and warning must fit the same types.
  { route: 'GET /api/projects', prepare: () => cutRecord('registry', 'unreadable-project', 'metadata.json'), keep: (list) => assert.ok(list.some((p) => p.error)) },
  {
    route: 'GET /api/scenarios/list',
    path: () => `/api/scenarios/list?project_id=${ids.project_id}`,
    prepare: () => cutRecord('registry', ids.project_id, 'scenarios', 'unreadable-scenario', 'scenario.json'),
    keep: (list) => assert.ok(list.some((s) => s.error)),
  },
  {
    route: 'GET /api/scenarios/batch/list',
    path: () => `/api/scenarios/batch/list?project_id=${ids.project_id}`,
    prepare: () => cutRecord('registry', ids.project_id, 'batches', 'unreadable-batch.json'),
    keep: (list) => assert.ok(list.some((b) => b.error)),
  },
  {
    route: 'GET /api/results/{project_id}/run-history',
    prepare: () => cutRecord('registry', ids.project_id, 'runs.json'),
    keep: (answer) => assert.match(answer.warning ?? '', /^The run history could not be read: /),
  },
];

// A stored record cut short, as a kill in the middle of an outside write leaves it.
async function cutRecord(...parts) {
  const file = join(session.storeDir, ...parts);
  await mkdir(dirname(file), { recursive: true });
  await writeFile(file, '{"id": ');
}

const stepPath = (step) => step.path?.() ?? step.route.split(' ')[1].replace(/\{(\w+)\}/g, (_, name) => encodeURIComponent(ids[name]));
const routeKey = (call, routes) => {
  const route = routeOf(routes, call.method, call.path);
  return route ? `${call.method} ${route.pattern}` : `${call.method} ${call.path} (${call.site}): no such route on the server`;
};

// The answers so far, each with the route it came from.
const answers = [];
async function runStep(step, routes) {
  const [method] = step.route.split(' ');
  await step.prepare?.();
  const path = stepPath(step);
  assert.equal(`${method} ${routeOf(routes, method, path.split('?')[0])?.pattern}`, step.route, path);
  const value = await call(path, { method, body: step.body?.(), headers: step.headers?.() });
  answers.push({ route: step.route, value });
  await step.keep?.(value);
}

before(async () => {
  assert.ok(existsSync(standInRaven), `${standInRaven} does not exist: build the stand_in_raven target`);
  holds = await mkdtemp(join(tmpdir(), 'tolvane-answer-types-'));
  release = join(holds, 'release');
  await writeFile(release, '');
  session = await startSession({ env: { STAND_IN_RAVEN_HOLD_UNTIL: release } });
  const routes = serverRoutes();
  for (const step of SETUP) await runStep(step, routes);
});

after(async () => {
  await session?.close();
  await rm(holds, { recursive: true, force: true });
  assert.deepEqual(session?.pageErrors ?? [], []);
});

describe('after a run and a calibration of the example', () => {
  test('every route the interface reads JSON from is fetched here or listed as out of reach', () => {
    const routes = serverRoutes();
    const fetched = new Set([...SETUP, ...STEPS].map((s) => s.route));
    const unchecked = clientCalls()
      .filter((c) => c.json)
      .map((c) => routeKey(c, routes))
      .filter((key) => !fetched.has(key) && !(key in OUT_OF_REACH));
    assert.deepEqual([...new Set(unchecked)], [], 'routes the interface reads whose answers are not checked');
    const unknown = [...fetched, ...Object.keys(OUT_OF_REACH)].filter((key) => !routes.some((r) => key === `${r.method} ${r.pattern}`));
    assert.deepEqual(unknown, [], 'routes listed here that the server does not have');
  });

  test('no page shows "[object Object]", and the results panel names the calibrated gauge', async () => {
    const { page, tolvane } = session;
    await page.goto(tolvane.url);
    await page.getByRole('heading', { name: 'Projects' }).waitFor();
    const { gauge } = await call(`/api/calibration/${ids.calibration_id}/status`);
    assert.ok(gauge?.label, 'the calibration scored a named gauge');
    for (const path of ['/config', '/run', '/results', '/results/fit', `/calibration?session=${ids.calibration_id}`, '/sensitivity', '/scenarios']) {
      await page.goto(`${tolvane.origin}/project/${ids.project_id}${path}`);
      await page.getByText(/^Best NSE /).first().waitFor();
      await page.waitForLoadState('networkidle');
      const text = await page.evaluate(() => document.body.innerText);
      assert.doesNotMatch(text, /\[object Object\]/, path);
      assert.ok(text.includes(`at ${gauge.label}`), `${path}: the gauge ${gauge.label} is named`);
    }
  });
  test('every answer of those routes fits the type the interface reads it as', async () => {
    const routes = serverRoutes();
    for (const step of STEPS) await runStep(step, routes);
    const calls = clientCalls().filter((c) => c.json);
    const checks = answers.flatMap(({ route, value }) => {
      const readers = calls.filter((c) => routeKey(c, routes) === route);
      if (value === null && !readers.length) return [];
      assert.ok(readers.length, `${route} is read by no call of the interface`);
      return readers.map((reader) => ({ route: `${route} (${reader.site})`, type: reader.type, value }));
    });
    assert.deepEqual(await answerTypeFailures(checks), []);
  });
});
