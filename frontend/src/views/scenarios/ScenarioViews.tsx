// The four views of the Scenarios page: Batches, Compare, Stress tests and Spread. What they
// show is held in the address (?tab=, ?compare=id,id, ?stress=<group>), so that a reload keeps
// it and the scenario list can hand a selection over by navigating.
import './scenarios.css';

import { Tabs } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef } from 'react';
import { useSearchParams } from 'react-router';

import { isLiveBatch, scenarioKeys, useScenarioBatches } from '../../api/scenarioQueries';

import { BatchesView } from './BatchesView';
import { CompareView } from './CompareView';
import { type ScenarioSelection, type ScenarioTab, readSelection, withSelection } from './scenarioViews';
import { SpreadView } from './SpreadView';
import { StressTestView } from './StressTestView';
import { useUpdateSearchParams } from '../../lib/searchParams';

const TAB_LABELS: Record<ScenarioTab, string> = { batches: 'Batches', compare: 'Compare', stress: 'Stress tests', spread: 'Spread' };

/** When a batch ends, what its runs changed is read again: comparisons, stress tests, spreads and the scenario list. */
function useRefreshAfterBatches(projectId: string) {
  const client = useQueryClient();
  const batches = useScenarioBatches(projectId);
  const live = (batches.data ?? []).filter(isLiveBatch).map((b) => b.batch_id).join(',');
  const before = useRef(live);
  useEffect(() => {
    const ended = before.current.split(',').some((id) => id !== '' && !live.split(',').includes(id));
    before.current = live;
    if (!ended) return;
    for (const queryKey of [scenarioKeys.comparisons, scenarioKeys.spreads(projectId), scenarioKeys.stressTestSurfaces(projectId), scenarioKeys.stressTests(projectId), scenarioKeys.list(projectId)]) {
      void client.invalidateQueries({ queryKey });
    }
  }, [client, live, projectId]);
}

export function ScenarioViews({ projectId }: { projectId: string }) {
  useRefreshAfterBatches(projectId);
  const [params] = useSearchParams();
  const updateParams = useUpdateSearchParams();
  const selection = readSelection(params);
  const change = useCallback((next: Partial<ScenarioSelection>) => updateParams((old) => withSelection(old, next), { replace: !next.tab }), [updateParams]);
  const setCompare = useCallback((compare: string[]) => change({ compare }), [change]);
  return (
    <div className="scenario-views" data-testid="scenario-views">
      <Tabs value={selection.tab} onChange={(tab) => tab && change({ tab: tab as ScenarioTab })} keepMounted={false}>
        <Tabs.List aria-label="Scenario views">
          {(Object.keys(TAB_LABELS) as ScenarioTab[]).map((tab) => (
            <Tabs.Tab key={tab} value={tab}>
              {TAB_LABELS[tab]}
            </Tabs.Tab>
          ))}
        </Tabs.List>
        <Tabs.Panel value="batches" pt="md">
          <BatchesView projectId={projectId} selected={selection.compare} onSelect={setCompare} />
        </Tabs.Panel>
        <Tabs.Panel value="compare" pt="md">
          <CompareView projectId={projectId} selected={selection.compare} onSelect={setCompare} />
        </Tabs.Panel>
        <Tabs.Panel value="stress" pt="md">
          <StressTestView projectId={projectId} group={selection.stress} onGroup={(stress) => change({ stress })} onRun={() => change({ tab: 'batches' })} />
        </Tabs.Panel>
        <Tabs.Panel value="spread" pt="md">
          <SpreadView projectId={projectId} selected={selection.compare} onCompare={() => change({ tab: 'compare' })} />
        </Tabs.Panel>
      </Tabs>
    </div>
  );
}
