// The project's sensitivity job: the last finished one (kept in local storage, else the
// server's latest result), and starting, stopping or forgetting one. The analysis runs
// inside its start request, so the answer is the result; an answer for a start that a later
// start or a clear has replaced is dropped.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';

import { calibrationApi } from '../../api/calibration';
import { errorMessage } from '../../api/client';
import { useNotify } from '../../app/contexts/notify';
import { readJson, removeKey, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { acceptStoredJob, jobFromLatest, type SensitivityJob } from '../sensitivity/sensitivityJob';

export type { SensitivityJob } from '../sensitivity/sensitivityJob';

interface SensitivityValue {
  job: SensitivityJob | null;
  start(request: unknown, meta: { summary: string; estimatedRuns: number }): Promise<void>;
  stop(): Promise<void>;
  clear(): void;
}

const SensitivityContext = createContext<SensitivityValue | null>(null);

const now = () => new Date().toISOString();

export function SensitivityJobProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const notify = useNotify();
  const key = STORAGE_KEYS.sensitivityJob(projectId);
  const [job, setJob] = useState<SensitivityJob | null>(() => readJson<SensitivityJob | null>(key, acceptStoredJob, null));
  const current = useRef(job);
  current.current = job;
  // Increased by each start and clear; an answer carries the value it was asked under.
  const ticket = useRef(0);
  // The finished job a running one replaced, shown again when the run is stopped.
  const setAside = useRef<SensitivityJob | null>(null);
  const notifyRef = useRef(notify);
  notifyRef.current = notify;

  // Without a stored job, the server's latest result (a failed read leaves none).
  useEffect(() => {
    if (current.current) return undefined;
    const asked = ticket.current;
    let gone = false;
    calibrationApi
      .latestSensitivityAnalysis(projectId)
      .then((latest) => {
        if (!gone && asked === ticket.current) setJob((shown) => shown ?? jobFromLatest(latest));
      })
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [projectId]);

  // A running job is never stored, so a reload shows the last finished one.
  useEffect(() => {
    if (!job) removeKey(key);
    else if (job.status !== 'running') writeJson(key, job);
  }, [job, key]);

  const start = useCallback(async (request: unknown, { summary, estimatedRuns }: { summary: string; estimatedRuns: number }) => {
    const mine = ++ticket.current;
    if (current.current?.status !== 'running') setAside.current = current.current;
    const startedAt = now();
    setJob({ status: 'running', startedAt, finishedAt: null, summary, estimatedRuns });
    try {
      const results = await calibrationApi.runSensitivityAnalysis(request);
      if (mine !== ticket.current) return;
      setJob({ status: 'completed', startedAt, finishedAt: now(), summary, estimatedRuns, results });
      notifyRef.current.success('Sensitivity analysis finished', summary);
    } catch (error) {
      if (mine !== ticket.current) return;
      const message = errorMessage(error);
      if (/stopped/i.test(message)) {
        setJob(setAside.current);
        notifyRef.current.info('Sensitivity analysis stopped', 'The previous results are kept.');
      } else {
        setJob({ status: 'failed', startedAt, finishedAt: now(), summary, estimatedRuns, error: message || 'Sensitivity analysis failed.' });
        notifyRef.current.error('Sensitivity analysis failed', message || 'Sensitivity analysis failed.');
      }
    }
  }, []);

  const stop = useCallback(async () => {
    setJob((shown) => (shown?.status === 'running' ? { ...shown, stopping: true } : shown));
    try {
      await calibrationApi.cancelSensitivityAnalysis(projectId);
    } catch (error) {
      setJob((shown) => (shown?.status === 'running' ? { ...shown, stopping: false } : shown));
      notifyRef.current.error('Could not stop the analysis', errorMessage(error));
    }
  }, [projectId]);

  const clear = useCallback(() => {
    ticket.current += 1;
    setJob(null);
  }, []);

  const value = useMemo(() => ({ job, start, stop, clear }), [job, start, stop, clear]);
  return <SensitivityContext.Provider value={value}>{children}</SensitivityContext.Provider>;
}

export function useSensitivityJob(): SensitivityValue {
  const value = useContext(SensitivityContext);
  if (!value) throw new Error('useSensitivityJob must be used within SensitivityJobProvider');
  return value;
}

/** The job when the page is inside a project frame, else null. */
export function useOptionalSensitivityJob(): SensitivityValue | null {
  return useContext(SensitivityContext);
}
