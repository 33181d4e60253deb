// The pair that calibrations and sensitivity analyses score, shared by both launchers.
import { useMemo } from 'react';

import { useCalibrationPairs, useObservedData } from '../../api/calibrationQueries';
import { defaultPair, readPairs } from './calibration';

/**
 * The pair a calibration or a sensitivity analysis scores, with its observed-data summary.
 * The server scores the first observed series whatever is chosen, so with several pairs only
 * the first can be picked (`several`).
 */
export function useScoredPair(projectId: string) {
  const pairsQuery = useCalibrationPairs(projectId);
  const pairs = useMemo(() => readPairs(pairsQuery.data), [pairsQuery.data]);
  const several = pairs.pairs.length > 1;
  const pair = several ? pairs.pairs[0] : defaultPair(pairs);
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
  return { pairsQuery, pairs, several, pair, observed };
}
