import { Button, Text, TextInput } from '@mantine/core';
import { useState } from 'react';

import { errorMessage } from '../../../api/client';
import { settingsApi } from '../../../api/settings';
import { NumberRow, SectionHeader, SelectRow, SettingRow, SettingsPanel } from '../controls';
import type { SectionEditor } from '../workingCopy';

const SCHEDULERS = [
  { value: 'none', label: 'None: runs stay on this machine' },
  { value: 'slurm', label: 'Slurm' },
];

// Mirrors the server's defaults; the server checks every value again when it is saved.
const DEFAULTS: Record<string, string | number> = {
  scheduler: 'none',
  partition: '',
  account: '',
  qos: '',
  time_limit_minutes: 60,
  memory_mb: 2048,
  max_jobs: 200,
  work_dir: '',
  commands_dir: '',
};

const NAME_PATTERN = /^[A-Za-z0-9_.-]*$/;

function TextRow({ label, description, value, error, onChange }: { label: string; description: string; value: string; error?: string | undefined; onChange(value: string): void }) {
  return (
    <SettingRow label={label} description={description}>
      <TextInput aria-label={label} w={260} value={value} error={error} onChange={(e) => onChange(e.currentTarget.value)} />
    </SettingRow>
  );
}

/** The "cluster" part of the simulation preferences, with the scheduler's status on demand. */
export function ClusterSection({ editor }: { editor: SectionEditor }) {
  const stored = editor.get('cluster');
  const cluster = { ...DEFAULTS, ...(stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {}) };
  const text = (key: string) => (typeof cluster[key] === 'string' ? (cluster[key] as string) : '');
  const number = (key: string) => (typeof cluster[key] === 'number' ? (cluster[key] as number) : (DEFAULTS[key] as number));
  const set = (key: string, value: unknown) => editor.set('cluster', { ...cluster, [key]: value });
  const nameError = (key: string) => (NAME_PATTERN.test(text(key)) ? undefined : "Only letters, digits, '_', '.' and '-'");
  const [status, setStatus] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);

  const test = async () => {
    setTesting(true);
    try {
      setStatus((await settingsApi.clusterStatus()).message);
    } catch (error) {
      setStatus(errorMessage(error));
    } finally {
      setTesting(false);
    }
  };

  return (
    <>
      <SectionHeader
        title="Cluster"
        description="Scenario batches, sensitivity analyses and built-in calibrations as Slurm jobs"
        actions={
          <Button size="xs" variant="default" loading={testing} onClick={() => void test()}>
            Test
          </Button>
        }
      />
      <Text size="sm" c="dimmed" role="status" aria-live="polite" mb="sm" data-testid="cluster-status">
        {status ?? 'Test asks the scheduler of the saved settings whether it answers.'}
      </Text>
      <SettingsPanel title="Scheduler">
        <SelectRow label="Scheduler" value={text('scheduler') || 'none'} data={SCHEDULERS} width={260} onChange={(v) => set('scheduler', v)} />
        <TextRow label="Partition" description="Empty: the cluster's default" value={text('partition')} error={nameError('partition')} onChange={(v) => set('partition', v)} />
        <TextRow label="Account" description="Empty: your default account" value={text('account')} error={nameError('account')} onChange={(v) => set('account', v)} />
        <TextRow label="QOS" description="Empty: the default quality of service" value={text('qos')} error={nameError('qos')} onChange={(v) => set('qos', v)} />
      </SettingsPanel>
      <SettingsPanel title="Each Raven run">
        <NumberRow label="Time limit" description="Minutes per run" min={1} max={525600} value={number('time_limit_minutes')} onChange={(v) => set('time_limit_minutes', v)} />
        <NumberRow label="Memory" description="MB per run" min={1} max={16777216} step={256} value={number('memory_mb')} onChange={(v) => set('memory_mb', v)} />
        <NumberRow label="Jobs at once" description="Queued or running, for all work together" min={1} max={100000} value={number('max_jobs')} onChange={(v) => set('max_jobs', v)} />
      </SettingsPanel>
      <SettingsPanel title="Folders">
        <TextRow label="Work folder" description="On a file system the nodes share; empty: the store" value={text('work_dir')} onChange={(v) => set('work_dir', v)} />
        <TextRow label="Slurm's commands" description="Folder of sbatch, squeue…; empty: the PATH" value={text('commands_dir')} onChange={(v) => set('commands_dir', v)} />
      </SettingsPanel>
    </>
  );
}
