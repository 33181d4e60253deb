// The pair that calibrations and sensitivity analyses score, shared by both launchers.
import { useCallback, useMemo, useState } from 'react';

import { useCalibrationPairs, useObservedData } from '../../api/calibrationQueries';
import { readText, STORAGE_KEYS, writeText } from '../../lib/storage';
import { defaultPair, readPairs } from './calibration';

/**
 * The pair a calibration or a sensitivity analysis scores, with its observed-data summary:
 * the default pair until the user picks another gauge (`choose`, on models with `several`).
 * The pick is kept for the project, so that a sensitivity analysis set up after calibrating
 * one gauge scores that gauge too, not the model's first.
 */
export function useScoredPair(projectId: string) {
  const pairsQuery = useCalibrationPairs(projectId);
  const pairs = useMemo(() => readPairs(pairsQuery.data), [pairsQuery.data]);
  const several = pairs.pairs.length > 1;
  const [chosen, setChosen] = useState<string | null>(() => readText(STORAGE_KEYS.scoredPair(projectId)) ?? null);
  const choose = useCallback(
    (pairId: string | null) => {
      setChosen(pairId);
      if (pairId) writeText(STORAGE_KEYS.scoredPair(projectId), pairId);
    },
    [projectId],
  );
  const pair = pairs.pairs.find((p) => p.pair_id === chosen && p.available === true) ?? defaultPair(pairs);
  const observed = useObservedData(
    projectId,
    pair
      ? {
          calibration_pair_id: pair.pair_id,
          observed_file: pair.observed_file ?? undefined,
          observed_variable: pair.observation_type ?? undefined,
          subbasin_id: pair.subbasin_id ?? undefined,
        }
      : undefined,
  );
  return { pairsQuery, pairs, several, pair, observed, choose };
}
