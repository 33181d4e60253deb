// The project's Scenarios page: the scenario list first, then the batch, comparison,
// stress-test and spread views, which read their subject from the address the list's
// "Compare" and "Surface" write.
import './scenarios.css';

import { useParams, useSearchParams } from 'react-router';

import { useUpdateSearchParams } from '../../lib/searchParams';

import { ScenarioList } from './ScenarioList';
import { ScenarioViews } from './ScenarioViews';
import { withSelection } from './scenarioViews';

export function ScenariosPage() {
  const { projectId = '' } = useParams();
  const [, setSearch] = useSearchParams();
  const updateParams = useUpdateSearchParams();
  return (
    <div className="scenarios-page" data-testid="scenarios-page">
      <ScenarioList
        projectId={projectId}
        onCompare={(ids) => setSearch({ compare: ids.join(',') })}
        onSurface={(group) => setSearch({ stress: group })}
        // The views below work on the scenarios the list selects, the New-batch form among them.
        onSelectionChange={(ids) => updateParams((old) => withSelection(old, { compare: ids }), { replace: true })}
      />
      <ScenarioViews projectId={projectId} />
    </div>
  );
}
