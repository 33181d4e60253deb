// The lists keep the entries the server could not read, each with its error, beside the
// others: projects, scenarios and batches; a run says when its record is not saved, and the
// fit history when the stored runs could not be read.
import { afterEach, describe, expect, test, vi } from 'vitest';

import { queryKeys } from '../api/queries';
import { scenarioKeys } from '../api/scenarioQueries';
import { executionView } from '../testing/executionView';
import { markupOf, textOf } from '../testing/markup';
import { Dashboard } from '../views/dashboard/Dashboard';
import { FitHistory } from '../views/results/FitHistory';
import { RunRow } from '../views/run/RecentRuns';
import { BatchesView } from '../views/scenarios/BatchesView';
import { ScenarioList } from '../views/scenarios/ScenarioList';

const denied = 'Could not read metadata.json: Permission denied. Check the permissions of the file and of its folder.';

describe('unreadable entries', () => {
  afterEach(() => vi.unstubAllGlobals());

  test('the project list shows an unreadable project with its error, not as a project to open', () => {
    // The dashboard asks the window whether the desktop's folder picker is there.
    vi.stubGlobal('window', {});
    const markup = markupOf(<Dashboard />, [
      [
        queryKeys.projects,
        [
          { id: 'p1', name: 'Nith', updated_at: '2026-01-01T00:00:00Z', status: 'idle' },
          { id: 'broken', name: 'broken', error: denied },
        ],
      ],
    ]);
    const text = textOf(markup);
    expect(text).toContain('Nith');
    expect(text).toContain(`This project cannot be opened: ${denied}`);
    // One row to open, the other listed without a way in.
    expect(markup.match(/data-testid="project-row"/g)).toHaveLength(1);
    expect(markup).toContain('aria-label="broken, cannot be read"');
  });

  test('the scenario list shows an unreadable scenario beside the others', () => {
    const markup = markupOf(<ScenarioList projectId="p1" onCompare={() => {}} onSurface={() => {}} />, [
      [
        scenarioKeys.list('p1'),
        [
          { id: 's1', name: 'Warm', scenario_type: 'climate_change', parameters: { temperature_delta: 1 }, base_project_id: 'p1' },
          { id: 's2', name: 's2', base_project_id: 'p1', error: 'Corrupt scenario: missing field `status` at line 3 column 1' },
        ],
      ],
    ]);
    const text = textOf(markup);
    expect(markup.match(/data-testid="scenario-row"/g)).toHaveLength(1);
    expect(text).toContain('Warm');
    expect(text).toContain('This scenario cannot be opened: Corrupt scenario: missing field `status` at line 3 column 1');
    expect(text).toContain('1 scenario.');
  });

  test('only unreadable scenarios: the list says so, not "No scenarios yet"', () => {
    const text = textOf(markupOf(<ScenarioList projectId="p1" onCompare={() => {}} onSurface={() => {}} />, [[scenarioKeys.list('p1'), [{ id: 's2', name: 's2', error: 'Could not read scenario.json: Input/output error.' }]]]));
    expect(text).not.toContain('No scenarios yet');
    expect(text).toContain('This scenario cannot be opened: Could not read scenario.json: Input/output error.');
  });

  test('the batch list shows an unreadable batch file with its error', () => {
    const markup = markupOf(<BatchesView projectId="p1" selected={[]} onSelect={() => {}} />, [
      [
        scenarioKeys.batches('p1'),
        [
          { batch_id: 'b1', project_id: 'p1', name: 'Warm years', status: 'complete', jobs: [] },
          { batch_id: 'b2', project_id: 'p1', error: 'Could not read b2.json: missing field `jobs`' },
        ],
      ],
    ]);
    expect(markup.match(/data-testid="batch"/g)).toHaveLength(1);
    expect(textOf(markup)).toContain('This batch cannot be opened: Could not read b2.json: missing field `jobs`');
  });
});

describe('runs whose records are not whole', () => {
  const run = executionView('e1', 'completed', { message: 'Successful Simulation', completed_at: '2026-01-01T00:01:00Z' });


  test('a run shows why its record is not saved, and nothing when it is', () => {
    const reason = "This run's record could not be saved: The disk is full (12 KB free on /srv): nothing was changed.";
    expect(textOf(markupOf(<RunRow run={{ ...run, record_error: reason }} projectId="p1" />))).toContain(reason);
    expect(markupOf(<RunRow run={run} projectId="p1" />)).not.toContain('run-record-error');
  });

  test('a run of the fit history shows why its record is not saved', () => {
    const reason = "This run's record could not be saved: Could not read runs.json: Permission denied.";
    const runs = [
      { execution_id: 'e2', completed_at: '2026-01-01T00:02:00Z', kge: 0.6, delta_kge: 0.1, record_error: reason },
      { execution_id: 'e1', completed_at: '2026-01-01T00:01:00Z', kge: 0.5, delta_kge: null },
    ];
    const markup = markupOf(<FitHistory runs={runs} />);
    expect(textOf(markup)).toContain(reason);
    expect(markup.match(/data-testid="history-record-error"/g)).toHaveLength(1);
  });

  test('the fit history shows the history answer\'s warning, with runs and without', () => {
    const warning = 'The run history could not be read: Could not read runs.json: Permission denied.';
    expect(textOf(markupOf(<FitHistory runs={[]} warning={warning} />))).toContain(warning);
    const runs = [{ execution_id: 'e1', completed_at: '2026-01-01T00:01:00Z', kge: 0.5, delta_kge: null }];
    const text = textOf(markupOf(<FitHistory runs={runs} warning={warning} />));
    expect(text).toContain(warning);
    expect(markupOf(<FitHistory runs={runs} />)).not.toContain('fit-history-warning');
  });
});
