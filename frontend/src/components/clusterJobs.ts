// The jobs a piece of work has out on the cluster, as its status or progress lists them.
import type { ClusterJob } from '../api/types';
import { isRecord } from '../lib/storage';

/** The well-formed entries of a `cluster_jobs` list; anything else is no job. */
export function clusterJobs(value: unknown): ClusterJob[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((job) =>
    isRecord(job) && typeof job.run === 'string' && typeof job.job_id === 'string'
      ? [{ run: job.run, job_id: job.job_id, ...(typeof job.state === 'string' ? { state: job.state } : {}) }]
      : [],
  );
}

/** "trial-3" as "Trial 3", "run-12" as "Run 12". */
export function runLabel(run: string): string {
  const spaced = run.replace(/-/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}
