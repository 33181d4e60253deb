// The calibration the page shows: which one (address, then per-tab memory, then the
// newest), its status read once and then followed over the calibration WebSocket, and a
// notice each time its status changes.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';

import { calibrationApi } from '../../api/calibration';
import type { CalibrationSession } from '../../api/types';
import { calibrationKeys, useCalibrationSessions } from '../../api/calibrationQueries';
import { useNotify } from '../../app/contexts/notify';
import { readText, removeKey, STORAGE_KEYS, writeText } from '../../lib/storage';
import { ExecutionSocket } from '../../runs/executionSocket';
import { EMPTY_STATUS, isLive, mergeStatus, type ShownStatus, STATUS_NOTICES, withProgress } from './calibration';
import { useUpdateSearchParams } from '../../lib/searchParams';

export function useShownCalibration(projectId: string) {
  const [params, setParams] = useSearchParams();
  const updateParams = useUpdateSearchParams();
  const sessions = useCalibrationSessions(projectId);
  const client = useQueryClient();
  const notify = useNotify();
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const fromAddress = params.get('session');
  const [stored, setStored] = useState(() => readText(STORAGE_KEYS.calibrationSelection(projectId), 'session'));

  useEffect(() => {
    if (fromAddress) {
      writeText(STORAGE_KEYS.calibrationSelection(projectId), fromAddress, 'session');
      setStored(fromAddress);
    }
  }, [fromAddress, projectId]);

  const first = sessions.data?.[0];
  const selected = fromAddress || stored || (stored === '' ? undefined : (first?.calibration_id ?? first?.id)) || undefined;

  const [shown, setShown] = useState<ShownStatus>(EMPTY_STATUS);
  const [socketFailed, setSocketFailed] = useState(false);
  const latest = useRef<ShownStatus>(EMPTY_STATUS);
  const known = useRef<string | null>(null);

  useEffect(() => {
    latest.current = EMPTY_STATUS;
    setShown(EMPTY_STATUS);
    setSocketFailed(false);
    known.current = null;
    if (!selected) return undefined;
    let gone = false;
    const take = (message: unknown) => {
      if (gone) return;
      const previous = latest.current;
      const next = mergeStatus(previous, message);
      latest.current = next;
      setShown(next);
      // A finished evaluation: the chart's history and the side panel's session follow the
      // counter at once rather than at their next poll.
      if (next.current_iteration > previous.current_iteration) {
        void client.invalidateQueries({ queryKey: calibrationKeys.history(selected) });
        client.setQueryData<CalibrationSession[]>(calibrationKeys.sessions(projectId), (old) => withProgress(old, selected, next));
      }
      const before = known.current;
      if (!next.status || next.status === before) return;
      known.current = next.status;
      if (before === null) return;
      const notice = STATUS_NOTICES[next.status];
      if (notice) notifyRef.current[notice.level](notice.title, next.message ?? notice.fallback, 'calibration_update');
      void client.invalidateQueries({ queryKey: calibrationKeys.sessions(projectId) });
    };
    calibrationApi.getStatus(selected).then(
      (answer) => {
        take(answer);
        if (!isLive(answer.status)) {
          void client.invalidateQueries({ queryKey: calibrationKeys.history(selected) });
        }
      },
      () => {
        if (gone || fromAddress) return;
        removeKey(STORAGE_KEYS.calibrationSelection(projectId), 'session');
        setStored(undefined);
      },
    );
    const socket = new ExecutionSocket(
      calibrationApi.socketUrl(selected),
      {
        onMessage: take,
        onState: (state) => setSocketFailed(state === 'reconnecting'),
      },
      { isFinal: (m) => !isLive((m as { status?: string } | null)?.status) },
    );
    return () => {
      gone = true;
      socket.dispose();
    };
  }, [selected, projectId, client, fromAddress]);

  const discard = () => {
    writeText(STORAGE_KEYS.calibrationSelection(projectId), '', 'session');
    setStored('');
    if (fromAddress) {
      updateParams(
        (old) => {
          const next = new URLSearchParams(old);
          next.delete('session');
          return next;
        },
        { replace: true },
      );
    }
  };
  const choose = (id: string) => {
    writeText(STORAGE_KEYS.calibrationSelection(projectId), id, 'session');
    setStored(id);
    if (fromAddress) setParams({ session: id }, { replace: true });
  };
  const markApplied = () => {
    latest.current = { ...latest.current, parameters_applied: true };
    setShown(latest.current);
  };

  return { sessions, selected, shown, socketFailed, discard, choose, markApplied };
}
