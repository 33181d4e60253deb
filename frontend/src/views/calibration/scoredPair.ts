// The pair that calibrations and sensitivity analyses score, shared by both launchers.
import { useMemo, useState } from 'react';

import { useCalibrationPairs, useObservedData } from '../../api/calibrationQueries';
import { defaultPair, readPairs } from './calibration';

/**
 * The pair a calibration or a sensitivity analysis scores, with its observed-data summary:
 * the default pair until the user picks another gauge (`choose`, on models with `several`).
 */
export function useScoredPair(projectId: string) {
  const pairsQuery = useCalibrationPairs(projectId);
  const pairs = useMemo(() => readPairs(pairsQuery.data), [pairsQuery.data]);
  const several = pairs.pairs.length > 1;
  const [chosen, choose] = useState<string | null>(null);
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
