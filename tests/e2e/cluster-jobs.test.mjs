// A calibration on the one-node cluster, its trial held: the Calibration page lists the
// trial's job with its id and state, in both themes; then the trial is let go and the
// calibration ends.
import assert from 'node:assert/strict';
import { chmod, writeFile } from 'node:fs/promises';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { exampleAfterARun, makeTempDir, removeDir, shotsInBothThemes, standInRaven, startSession } from './support/tolvane.mjs';

const slurmConf = join(process.env.TOLVANE_SLURM_DIR ?? join(homedir(), '.cache', 'tolvane-slurm'), 'etc', 'slurm.conf');
const json = { 'Content-Type': 'application/json' };
let session;
let dir;

before(async () => {
  session = await startSession({ env: { SLURM_CONF: slurmConf } });
  dir = await makeTempDir('tolvane-e2e-cluster-');
});
after(async () => {
  await writeFile(join(dir, 'go'), 'go');
  await session?.close();
  await removeDir(dir);
});

test('the Calibration page lists the jobs its trials have out on the cluster', async () => {
  const { page, tolvane, api } = session;
  const call = async (path, init) => {
    const answer = await api(path, init);
    assert.ok(answer.ok, `${path}: ${answer.status} ${await answer.clone().text()}`);
    return answer.json();
  };
  const projectId = await exampleAfterARun(session);
  const held = join(dir, 'held-raven');
  await writeFile(held, `#!/bin/sh\nSTAND_IN_RAVEN_HOLD_UNTIL='${join(dir, 'go')}' exec '${standInRaven}' "$@"\n`);
  await chmod(held, 0o755);
  await call('/api/settings/raven', { method: 'PUT', headers: json, body: JSON.stringify({ executable_path: held }) });
  await call('/api/settings/preferences', {
    method: 'PUT',
    headers: json,
    body: JSON.stringify({ simulation: { cluster: { scheduler: 'slurm', memory_mb: 64 } } }),
  });
  const started = await call('/api/calibration/start', {
    method: 'POST',
    headers: json,
    body: JSON.stringify({ project_id: projectId, algorithm: 'DDS', max_iterations: 3, parameters: [{ name: 'MELT_FACTOR', lower: 1, upper: 10 }] }),
  });
  await page.goto(`${tolvane.origin}/project/${projectId}/calibration?session=${started.calibration_id}`);
  const jobs = page.getByTestId('calibration-cluster-jobs');
  await jobs.getByText(/Running on|Queued on the cluster/).waitFor({ timeout: 60_000 });
  assert.match(await jobs.innerText(), /Trial 1\s+Job \d+/);
  await shotsInBothThemes(page, 'cluster-calibration-jobs');

  await writeFile(join(dir, 'go'), 'go');
  await page.getByTestId('calibration-state').getByText('completed').waitFor({ timeout: 120_000 });
  assert.equal(await jobs.count(), 0);
});
