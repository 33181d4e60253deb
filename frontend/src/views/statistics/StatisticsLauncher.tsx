// Setting up a statistics analysis from the run launcher: the data (a project series or
// pair, or pasted values) and the analysis type; running it opens the Statistics view.
import { Button, Select } from '@mantine/core';
import { useMemo, useState } from 'react';
import { useLocation } from 'react-router';

import { useCalibrationSessions } from '../../api/calibrationQueries';
import { useAnalysisSeries } from '../../api/analysisSeriesQuery';
import { projectPath } from '../../lib/projectPages';
import { readText, writeText } from '../../lib/storage';
import { LauncherFooter } from '../calibration/LauncherFooter';
import { LauncherSection } from '../calibration/LauncherSection';
import type { LauncherFormProps } from '../calibration/launcherForm';
import { ANALYSES, analysisOf, readinessMessage } from './analyses';
import { DataSourcePicker } from './DataSourcePicker';
import { loadStatisticsPrefs, saveStatisticsPrefs, type InputMode } from './prefs';
import { type CatalogueChoice, customDataKey, customSource, projectSource, readCatalogue, selectEntry } from './source';

export function StatisticsLauncher({ projectId, onDone }: LauncherFormProps) {
  const location = useLocation();
  const [mode, setMode] = useState<InputMode>(() => loadStatisticsPrefs().inputMode);
  const [pasted, setPasted] = useState(() => readText(customDataKey(projectId), 'session') ?? '');
  const [chosen, setChosen] = useState<{ pairId?: string; seriesId?: string }>({});
  const [type, setType] = useState(() => {
    const onStatistics = location.pathname.endsWith('/statistics');
    return analysisOf(onStatistics ? new URLSearchParams(location.search).get('tab') : null).id;
  });

  const seriesQuery = useAnalysisSeries(projectId, mode === 'project');
  const sessionsQuery = useCalibrationSessions(projectId);
  const catalogue = useMemo(() => readCatalogue(seriesQuery.data), [seriesQuery.data]);
  // A pair is aligned from its two series only once it is the one chosen.
  const chosenEntry = useMemo(() => selectEntry(catalogue, chosen), [catalogue, chosen]);
  const entry = mode === 'project' ? chosenEntry : undefined;
  const source = mode === 'custom' ? customSource(pasted) : entry ? projectSource(entry) : { values: [] };
  const pairPoints = entry?.kind === 'pair' ? entry.alignedCount : 0;
  const readiness = (id: string) =>
    readinessMessage(analysisOf(id), { mode, valueCount: source.values.length, pairPoints, hasSession: (sessionsQuery.data ?? []).length > 0 });
  const reason = readiness(type);

  const changeMode = (next: InputMode) => {
    setMode(next);
    saveStatisticsPrefs({ ...loadStatisticsPrefs(), inputMode: next });
  };
  const run = () => {
    writeText(customDataKey(projectId), pasted, 'session');
    const query = new URLSearchParams({ tab: type, source: mode, run: '1' });
    if (mode === 'project' && entry) query.set(entry.id.startsWith('pair:') ? 'pairId' : 'seriesId', entry.id);
    onDone(`${projectPath(projectId, '/statistics')}?${query.toString()}`);
  };

  return (
    <div data-testid="statistics-launcher">
      <LauncherSection title="Data" description={mode === 'project' ? 'A project series, or an observed and simulated pair.' : 'Paste your own values to analyze.'}>
        <DataSourcePicker
          projectId={projectId}
          mode={mode}
          onMode={changeMode}
          catalogue={{ loading: seriesQuery.isPending, failed: seriesQuery.isError, retry: () => void seriesQuery.refetch(), catalogue }}
          entry={entry}
          onEntry={(next: CatalogueChoice) => setChosen(next.kind === 'pair' ? { pairId: next.id } : { seriesId: next.id })}
          pasted={pasted}
          onPasted={setPasted}
          pastedCount={mode === 'custom' ? source.values.length : 0}
        />
      </LauncherSection>
      <LauncherSection title="Analysis">
        <Select
          label="Type"
          w={360}
          value={type}
          allowDeselect={false}
          description={reason ?? analysisOf(type).description}
          data={ANALYSES.map((a) => ({ value: a.id, label: readiness(a.id) ? `${a.label} (not ready)` : a.label }))}
          onChange={(v) => v && setType(analysisOf(v).id)}
        />
      </LauncherSection>
      <LauncherFooter hint={reason ?? 'Options for the analysis can be adjusted in the Statistics view.'}>
        <Button onClick={run} disabled={reason !== null}>
          Run analysis
        </Button>
      </LauncherFooter>
    </div>
  );
}
