// The project's Scenarios page: the scenario list first; the comparison and stress-test
// views it hands over to read their subject from the address.
import './scenarios.css';

import { useParams, useSearchParams } from 'react-router';

import { ScenarioList } from './ScenarioList';

export function EnsembleAnalysis() {
  const { projectId = '' } = useParams();
  const [, setSearch] = useSearchParams();
  return (
    <div className="scenarios-page" data-testid="scenarios-page">
      <ScenarioList
        projectId={projectId}
        onCompare={(ids) => setSearch({ compare: ids.join(',') })}
        onSurface={(group) => setSearch({ stress: group })}
      />
    </div>
  );
}
