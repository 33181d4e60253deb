// The project's sensitivity job: the last finished one (kept in local storage, else the
// server's latest result), and starting, stopping or forgetting one. The analysis runs
// inside its start request, so the answer is the result; one the server runs without a
// request of this page (resumed after a restart) is followed by its progress until it ends.
import { useQueryClient } from '@tanstack/react-query';
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';

import { calibrationApi, type SensitivityRequest } from '../../api/calibration';
import { calibrationKeys, useSensitivityProgress } from '../../api/calibrationQueries';
import { errorMessage } from '../../api/client';
import { useNotify } from '../../app/contexts/notify';
import { readJson, removeKey, STORAGE_KEYS, writeJson } from '../../lib/storage';
import { acceptStoredJob, type JobKeeper, jobFromLatest, jobKeeper, type SensitivityJob } from '../sensitivity/sensitivityJob';

export type { SensitivityJob } from '../sensitivity/sensitivityJob';

interface SensitivityValue {
  job: SensitivityJob | null;
  start(request: SensitivityRequest, meta: { summary: string; estimatedRuns: number }): Promise<void>;
  stop(): Promise<void>;
  clear(): void;
}

const SensitivityContext = createContext<SensitivityValue | null>(null);

export function SensitivityJobProvider({ projectId, children }: { projectId: string; children: ReactNode }) {
  const notify = useNotify();
  const key = STORAGE_KEYS.sensitivityJob(projectId);
  const [job, setJob] = useState<SensitivityJob | null>(() => readJson<SensitivityJob | null>(key, acceptStoredJob, null));
  const current = useRef(job);
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const keeper = useRef<JobKeeper | null>(null);
  keeper.current ??= jobKeeper({
    current: () => current.current,
    show: (next) => {
      current.current = next;
      setJob(next);
    },
    notice: (level, title, text) => notifyRef.current[level](title, text),
    errorText: errorMessage,
  });

  const queries = useQueryClient();
  // An analysis the server runs is followed; else, without a stored job, the server's latest
  // result (a failed read leaves none).
  useEffect(() => {
    const asked = keeper.current!.ticket();
    let gone = false;
    const unchanged = () => !gone && asked === keeper.current!.ticket();
    const showLatest = async () => {
      if (current.current) return;
      const latest = await calibrationApi.latestSensitivityAnalysis(projectId);
      if (!unchanged() || current.current) return;
      current.current = jobFromLatest(latest);
      setJob(current.current);
    };
    calibrationApi
      .sensitivityProgress(projectId)
      .catch(() => null)
      .then(async (progress) => {
        if (!unchanged()) return;
        if (!progress?.running) return showLatest();
        const latest = await calibrationApi.latestSensitivityAnalysis(projectId).catch(() => null);
        if (!unchanged()) return;
        queries.setQueryData(calibrationKeys.sensitivityProgress(projectId), progress);
        keeper.current!.follow(progress.total, latest);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [projectId, queries]);

  // The followed analysis has ended once the server says none runs: its stored result.
  const followed = job?.status === 'running' && job.followed === true;
  const progress = useSensitivityProgress(projectId, followed);
  const ended = followed && progress.data?.running === false;
  useEffect(() => {
    if (!ended) return;
    calibrationApi
      .latestSensitivityAnalysis(projectId)
      .catch(() => null)
      .then((latest) => keeper.current!.followEnded(latest))
      .catch(() => undefined);
  }, [ended, projectId]);

  // Leaving or reloading the page aborts the request, which is no failure to remember. The
  // abort can come before the page is hidden, so the start of the unload counts.
  useEffect(() => {
    const leave = () => keeper.current!.abandon();
    window.addEventListener('beforeunload', leave);
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('beforeunload', leave);
      window.removeEventListener('pagehide', leave);
    };
  }, []);

  // A running job is never stored, so a reload shows the last finished one.
  useEffect(() => {
    if (!job) removeKey(key);
    else if (job.status !== 'running') writeJson(key, job);
  }, [job, key]);

  const start = useCallback(
    (request: SensitivityRequest, meta: { summary: string; estimatedRuns: number }) => keeper.current!.start(() => calibrationApi.runSensitivityAnalysis(request), meta),
    [],
  );

  const markStopping = (stopping: boolean) => {
    const shown = current.current;
    if (shown?.status !== 'running') return;
    current.current = { ...shown, stopping };
    setJob(current.current);
  };
  const stop = useCallback(async () => {
    markStopping(true);
    try {
      await calibrationApi.cancelSensitivityAnalysis(projectId);
    } catch (error) {
      markStopping(false);
      notifyRef.current.error('Could not stop the analysis', errorMessage(error));
    }
  }, [projectId]);

  const clear = useCallback(() => keeper.current!.clear(), []);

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
