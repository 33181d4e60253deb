// The project's sensitivity analysis: the stored last job, else the latest result, and
// starting or stopping one.
import { useQuery } from '@tanstack/react-query';

import { untilMissing } from '../../api/queryClient';
import { createContext, type ReactNode, useCallback, useContext, useMemo, useRef, useState } from 'react';

import { calibrationApi } from '../../api/calibration';
import { errorMessage } from '../../api/client';
import { useNotify } from '../../app/contexts/notify';
import { isRecord, readJson, STORAGE_KEYS, writeJson } from '../../lib/storage';

export interface SensitivityJob {
  status: 'running' | 'completed' | 'failed';
  started_at?: string | null;
  finished_at?: string | null;
  summary?: string;
  estimated_runs: number;
  results?: unknown;
  error?: string;
}

interface SensitivityValue {
  job: SensitivityJob | null;
  start(request: unknown, meta: { summary: string; estimatedRuns: number }): Promise<void>;
  stop(): Promise<void>;
  clear(): void;
}

const SensitivityContext = createContext<SensitivityValue | null>(null);

const acceptJob = (value: unknown) => (isRecord(value) && typeof value.status === 'string' ? (value as unknown as SensitivityJob) : undefined);

function asCompletedJob(latest: Record<string, unknown> | null): SensitivityJob | null {
  if (!latest) return null;
  const results = latest.results;
  const samples = isRecord(results) && typeof results.n_samples === 'number' ? results.n_samples : 0;
  return {
    status: 'completed',
    started_at: (latest.started_at as string) ?? null,
    finished_at: (latest.finished_at as string) ?? null,
    summary: typeof latest.summary === 'string' ? latest.summary : undefined,
    estimated_runs: samples,
    results,
  } as SensitivityJob;
}

export function SensitivityJobProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const notify = useNotify();
  const key = STORAGE_KEYS.sensitivityJob(projectId);
  const [own, setOwn] = useState<SensitivityJob | null>(() => readJson<SensitivityJob | null>(key, acceptJob, null));
  const latest = useQuery({
    queryKey: ['sensitivity', projectId],
    queryFn: () => calibrationApi.latestSensitivityAnalysis(projectId),
    enabled: own === null,
    ...untilMissing(),
  });
  const newest = useRef(0);
  const job = own ?? asCompletedJob(latest.data ?? null);

  const keep = useCallback(
    (next: SensitivityJob | null) => {
      setOwn(next);
      if (next && next.status !== 'running') writeJson(key, next);
    },
    [key],
  );

  const start = useCallback(
    async (request: unknown, { summary, estimatedRuns }: { summary: string; estimatedRuns: number }) => {
      const ticket = ++newest.current;
      const previous = job;
      keep({ status: 'running', started_at: new Date().toISOString(), summary, estimated_runs: estimatedRuns });
      try {
        const answer = await calibrationApi.runSensitivityAnalysis(request);
        if (ticket !== newest.current) return;
        keep({ status: 'completed', started_at: (answer.started_at as string) ?? null, finished_at: new Date().toISOString(), summary, estimated_runs: estimatedRuns, results: answer.results ?? answer });
        notify.success('Sensitivity analysis finished', summary);
      } catch (error) {
        if (ticket !== newest.current) return;
        const message = errorMessage(error);
        if (/stopped/i.test(message)) {
          keep(previous);
          notify.info('Sensitivity analysis stopped', 'The previous results are kept.');
        } else {
          keep({ status: 'failed', summary, estimated_runs: estimatedRuns, error: message, finished_at: new Date().toISOString() });
          notify.error('Sensitivity analysis failed', message);
        }
      }
    },
    [job, keep, notify],
  );

  const stop = useCallback(async () => {
    await calibrationApi.cancelSensitivityAnalysis(projectId);
  }, [projectId]);

  const value = useMemo(() => ({ job, start, stop, clear: () => keep(null) }), [job, start, stop, keep]);
  return <SensitivityContext.Provider value={value}>{children}</SensitivityContext.Provider>;
}

export function useSensitivityJob(): SensitivityValue {
  const value = useContext(SensitivityContext);
  if (!value) throw new Error('useSensitivityJob must be used within SensitivityJobProvider');
  return value;
}
