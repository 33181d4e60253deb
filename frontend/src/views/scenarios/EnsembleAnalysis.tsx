import { useParams } from 'react-router';

import { ScenarioViews } from './ScenarioViews';

export function EnsembleAnalysis() {
  const { projectId = '' } = useParams();
  return <ScenarioViews projectId={projectId} />;
}
