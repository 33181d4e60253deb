import { describe, expect, it } from 'vitest';

import { clusterJobs, runLabel } from './clusterJobs';

describe('clusterJobs', () => {
  it('keeps the well-formed jobs, with their state when told', () => {
    expect(
      clusterJobs([
        { run: 'trial-3', job_id: '4182', state: 'Running on node12' },
        { run: 'run-1', job_id: '4183' },
        { run: 7, job_id: '1' },
        'trial-4',
      ]),
    ).toEqual([
      { run: 'trial-3', job_id: '4182', state: 'Running on node12' },
      { run: 'run-1', job_id: '4183' },
    ]);
    expect(clusterJobs(undefined)).toEqual([]);
  });

  it('names a run as the views do', () => {
    expect(runLabel('trial-12')).toBe('Trial 12');
    expect(runLabel('baseline')).toBe('Baseline');
  });
});
