// The Results page of a project: what the last run produced, in five views chosen by the tab
// bar: hydrographs and analysis charts, fit, output files, diagnostics and reports.
import './results.css';

import { Tabs } from '@mantine/core';
import { useCallback, useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLocation, useNavigate, useParams } from 'react-router';

import { useCalibrationSessions } from '../../api/calibrationQueries';
import { useEffectivePreferences } from '../../api/queries';
import type { EvaluationPeriod } from '../../api/results';
import { exportDpi } from '../../components/charts/chartExport';
import { useChartStyle } from '../../components/charts/useChartStyle';
import { section } from '../../lib/preferences';
import { projectPath, RESULT_VIEWS } from '../../lib/projectPages';
import { ReportPanel } from '../reports/ReportPanel';
import { useShell } from '../workspace/ShellProvider';
import { useChartContext } from './charts/useChartContext';
import { DiagnosticsView } from './DiagnosticsView';
import { FilePreviewDialog } from './FilePreviewDialog';
import { FilesView } from './FilesView';
import { FitView } from './FitView';
import { calibratedSubbasin } from './gauges';
import { HydrographsView } from './HydrographsView';
import { ResultsPageContext, type ResultsPageValue } from './ResultsContext';
import { openingPeriod } from './periods';
import { useEvaluationPeriods } from './queries';
import { chartTypeOfPreference, useResultsViewState } from './viewState';

const NO_PERIODS: readonly EvaluationPeriod[] = [];

type ViewId = 'hydrographs' | 'fit' | 'files' | 'diagnostics' | 'reports';
const VIEW_IDS: readonly ViewId[] = ['hydrographs', 'fit', 'files', 'diagnostics', 'reports'];

export function Results() {
  const { projectId = '', view } = useParams();
  const { hash } = useLocation();
  const navigate = useNavigate();
  const viewId: ViewId = VIEW_IDS.includes(view as ViewId) ? (view as ViewId) : 'hydrographs';
  useEffect(() => {
    if (!view && hash === '#results-output') navigate(projectPath(projectId, '/results/files'), { replace: true });
  }, [hash, navigate, projectId, view]);
  return <ResultsPage key={projectId} projectId={projectId} viewId={viewId} />;
}

function ResultsTabs({ viewId, projectId }: { viewId: ViewId; projectId: string }) {
  const navigate = useNavigate();
  const { headerSlot } = useShell();
  const tabs = (
    <Tabs value={viewId} onChange={(next) => next && navigate(projectPath(projectId, RESULT_VIEWS.find((v) => v.id === next)!.path))} className="results-tabs">
      <Tabs.List aria-label="Results views">
        {RESULT_VIEWS.map((v) => (
          <Tabs.Tab key={v.id} value={v.id}>
            {v.title}
          </Tabs.Tab>
        ))}
      </Tabs.List>
    </Tabs>
  );
  return headerSlot ? createPortal(tabs, headerSlot) : tabs;
}

function ResultsPage({ projectId, viewId }: { projectId: string; viewId: ViewId }) {
  const [state, update] = useResultsViewState(projectId);
  const { preferences } = useEffectivePreferences(projectId);
  const chartStyle = useChartStyle();
  const chart = useChartContext(projectId);
  const visualization = section(preferences, 'visualization');
  const periodsQuery = useEvaluationPeriods(projectId);
  const periods = periodsQuery.data ?? NO_PERIODS;
  // Once per project the view opens on the calibration period, else the first one.
  useEffect(() => {
    if (!periodsQuery.isSuccess || state.periodPicked) return;
    const name = openingPeriod(periods);
    const period = periods.find((p) => p.name === name);
    update({ period: name, periodPicked: true, range: period ? { min: period.start, max: period.end } : state.range });
  }, [periodsQuery.isSuccess, periods, state.periodPicked]);
  const sessions = useCalibrationSessions(projectId);
  const [openFile, setOpenFile] = useState<string | null>(null);
  const open = useCallback((name: string) => setOpenFile(name), []);

  const value: ResultsPageValue = {
    projectId,
    state,
    update,
    chart,
    chartStyle,
    exportDpi: exportDpi(visualization),
    chartType: state.chartType ?? chartTypeOfPreference(visualization.default_chart_type),
    periods,
    periodsReady: !periodsQuery.isPending,
    openFile: open,
    runPath: projectPath(projectId, '/run'),
    calibratedGauge: sessions.isPending ? undefined : calibratedSubbasin(sessions.data ?? []),
  };

  return (
    <ResultsPageContext.Provider value={value}>
      <ResultsTabs viewId={viewId} projectId={projectId} />
      <div className="results-view" data-testid={`results-${viewId}`}>
        {viewId === 'hydrographs' && <HydrographsView />}
        {viewId === 'fit' && <FitView />}
        {viewId === 'files' && <FilesView />}
        {viewId === 'diagnostics' && <DiagnosticsView />}
        {viewId === 'reports' && <ReportPanel projectId={projectId} />}
      </div>
      <FilePreviewDialog projectId={projectId} filename={openFile} onClose={() => setOpenFile(null)} />
    </ResultsPageContext.Provider>
  );
}
