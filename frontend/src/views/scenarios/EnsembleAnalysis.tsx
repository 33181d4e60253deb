// The project's Scenarios page: the scenario list first, then the batch, comparison,
// stress-test and spread views, which read their subject from the address the list's
// "Compare" and "Surface" write.
import './scenarios.css';

import { useParams, useSearchParams } from 'react-router';

import { ScenarioList } from './ScenarioList';
import { ScenarioViews } from './ScenarioViews';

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
      <ScenarioViews projectId={projectId} />
    </div>
  );
}
