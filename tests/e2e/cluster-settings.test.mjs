// The Settings dialog's Cluster tab: its fields saved into the simulation preferences, a
// name the scheduler would not take marked and refused with the server's sentence naming
// the field, and Test showing the scheduler's status sentence. Screenshots in both themes.
import assert from 'node:assert/strict';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { shotsInBothThemes, startSession } from './support/tolvane.mjs';

const slurmConf = join(process.env.TOLVANE_SLURM_DIR ?? join(homedir(), '.cache', 'tolvane-slurm'), 'etc', 'slurm.conf');
let session;

before(async () => {
  session = await startSession({ env: { SLURM_CONF: slurmConf } });
  await session.page.setViewportSize({ width: 1000, height: 700 });
});
after(async () => {
  await session?.close();
});

test('the Cluster tab saves its fields, refuses a hostile name and tells the scheduler', async () => {
  const { page, tolvane, api } = session;
  await page.goto(tolvane.url);
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Cluster', exact: true }).click();

  await dialog.getByLabel('Partition').fill('main --wrap=id');
  await dialog.getByText("Only letters, digits, '_', '.' and '-'").first().waitFor();
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  await page.getByText('The cluster setting "partition"').first().waitFor();
  const refused = await (await api('/api/settings')).json();
  assert.equal(refused.preferences.simulation.cluster.partition, '');

  await dialog.getByLabel('Partition').fill('debug');
  await dialog.getByLabel('Scheduler').click();
  await page.getByRole('option', { name: 'Slurm' }).click();
  await dialog.getByRole('button', { name: 'Save changes' }).click();
  await dialog.getByText('Unsaved global').waitFor({ state: 'detached' });
  const saved = await (await api('/api/settings')).json();
  assert.equal(saved.preferences.simulation.cluster.scheduler, 'slurm');
  assert.equal(saved.preferences.simulation.cluster.partition, 'debug');

  await dialog.getByRole('button', { name: 'Test' }).click();
  const status = await (await api('/api/settings/cluster/status')).json();
  await dialog.getByTestId('cluster-status').getByText(status.message).waitFor();
  await shotsInBothThemes(page, 'settings-cluster');
});
