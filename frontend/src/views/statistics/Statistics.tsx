// The Statistics page of a project: the data, the eight analyses as tabs, each run against
// the statistics routes and shown, charted and exported as it comes back.
import './statistics.css';

import { Alert, Button, Group, Loader, Menu, Stack, Tabs, Text, ThemeIcon, Title } from '@mantine/core';
import { IconAdjustmentsHorizontal, IconChartHistogram, IconPlus } from '@tabler/icons-react';
import { useQuery } from '@tanstack/react-query';
import { type ComponentType, useCallback, useEffect, useMemo, useState } from 'react';
import { useLocation, useNavigate, useParams, useSearchParams } from 'react-router';

import { calibrationApi } from '../../api/calibration';
import { useAnalysisSeries } from '../../api/analysisSeriesQuery';
import { calibrationKeys } from '../../api/calibrationQueries';
import { projectPath } from '../../lib/projectPages';
import { readText, writeText } from '../../lib/storage';
import { useRunLauncher } from '../workspace/RunLauncherProvider';
import { ANALYSES, type AnalysisId, analysisOf, readinessMessage, sourceLabel } from './analyses';
import { DataSourcePicker } from './DataSourcePicker';
import { DescriptivePanel } from './DescriptivePanel';
import { FrequencyPanel } from './FrequencyPanel';
import { GluePanel } from './GluePanel';
import { ParameterPanel } from './ParameterPanel';
import type { PanelProps } from './panelProps';
import { PerformancePanel } from './PerformancePanel';
import { PredictionPanel } from './PredictionPanel';
import { defaultStatisticsPrefs, type InputMode, loadStatisticsPrefs, saveStatisticsPrefs, type StatisticsPrefs } from './prefs';
import { sessionChoices } from './sessions';
import { AnalysedSeries, analysedName, readsBothSeries } from './analysedSeries';
import { type CatalogueChoice, customDataKey, customSource, pairRole, projectSource, readCatalogue, selectEntry, type SeriesRole, thinnedSourceNote } from './source';
import { TrendsPanel } from './TrendsPanel';
import { UncertaintyPanel } from './UncertaintyPanel';
import { useUpdateSearchParams } from '../../lib/searchParams';

const PANELS: Record<AnalysisId, ComponentType<PanelProps>> = {
  frequency: FrequencyPanel,
  trends: TrendsPanel,
  uncertainty: UncertaintyPanel,
  glue: GluePanel,
  prediction: PredictionPanel,
  parameter: ParameterPanel,
  performance: PerformancePanel,
  descriptive: DescriptivePanel,
};

const CHART_HEIGHTS = [
  { label: 'Compact', height: 220 },
  { label: 'Standard', height: 280 },
  { label: 'Tall', height: 340 },
];

const EMPTY_SOURCE = { label: '', values: [], timestamps: [] };

export function Statistics() {
  const { projectId } = useParams();
  if (!projectId) {
    return (
      <Stack align="center" gap="sm" p="xl" mih={320} justify="center" ta="center" data-testid="statistics-empty">
        <ThemeIcon size={48} radius="xl" variant="light">
          <IconChartHistogram size={24} />
        </ThemeIcon>
        <Title order={3}>Statistics</Title>
        <Text c="dimmed">Open a project to run statistical analysis.</Text>
      </Stack>
    );
  }
  return <StatisticsPage key={projectId} projectId={projectId} />;
}

/** The launcher when this page sits inside a project workspace that has one. */
function useOptionalLauncher() {
  try {
    return useRunLauncher();
  } catch {
    return null;
  }
}

function usePrefs() {
  const [prefs, setPrefs] = useState<StatisticsPrefs>(loadStatisticsPrefs);
  const updatePrefs = useCallback((change: (prefs: StatisticsPrefs) => StatisticsPrefs) => {
    setPrefs((old) => {
      const next = change(old);
      saveStatisticsPrefs(next);
      return next;
    });
  }, []);
  return { prefs, updatePrefs };
}

function StatisticsPage({ projectId }: { projectId: string }) {
  const [params] = useSearchParams();
  const updateParams = useUpdateSearchParams();
  const location = useLocation();
  const navigate = useNavigate();
  const launcher = useOptionalLauncher();
  const { prefs, updatePrefs } = usePrefs();

  const sourceParam = params.get('source');
  const addressMode: InputMode | undefined = sourceParam === 'custom' || sourceParam === 'project' ? sourceParam : undefined;
  const mode: InputMode = addressMode ?? prefs.inputMode;
  useEffect(() => {
    if (addressMode && addressMode !== prefs.inputMode) updatePrefs((p) => ({ ...p, inputMode: addressMode }));
  }, [addressMode]);

  const setParam = (changes: Record<string, string | null>) =>
    updateParams(
      (old) => {
        const next = new URLSearchParams(old);
        for (const [key, value] of Object.entries(changes)) {
          if (value === null) next.delete(key);
          else next.set(key, value);
        }
        return next;
      },
      { replace: true },
    );

  const [pasted, setPasted] = useState(() => readText(customDataKey(projectId), 'session') ?? '');
  const changePasted = (text: string) => {
    setPasted(text);
    writeText(customDataKey(projectId), text, 'session');
  };
  // The analysis launcher stores new values before it navigates here, also onto this page.
  useEffect(() => setPasted(readText(customDataKey(projectId), 'session') ?? ''), [location.key]);

  const seriesQuery = useAnalysisSeries(projectId, mode === 'project');
  const catalogue = useMemo(() => readCatalogue(seriesQuery.data), [seriesQuery.data]);
  const sessionsQuery = useQuery({
    queryKey: calibrationKeys.sessions(projectId),
    queryFn: () => calibrationApi.listProjectSessions(projectId),
    retry: false,
    staleTime: 10_000,
  });
  const sessions = useMemo(() => sessionChoices(sessionsQuery.data ?? []), [sessionsQuery.data]);

  const pairId = params.get('pairId');
  const seriesId = params.get('seriesId');
  // Aligning a pair walks both of its series: done once per choice, not on every render.
  const entry = useMemo(() => (mode === 'project' ? selectEntry(catalogue, { pairId, seriesId }) : undefined), [mode, catalogue, pairId, seriesId]);
  const custom = useMemo(() => customSource(pasted), [pasted]);
  const pair = entry?.kind === 'pair' ? entry : undefined;
  const seriesParam = params.get('series');
  const role: SeriesRole | undefined = pair ? pairRole(pair, seriesParam) : undefined;
  const fromProject = useMemo(() => (entry ? projectSource(entry, role) : EMPTY_SOURCE), [entry, role]);
  const source = mode === 'custom' ? custom : fromProject;
  const calibrationId = params.get('calibrationId') ?? sessions[0]?.value;

  const analysis = analysisOf(params.get('tab'));
  const both = readsBothSeries(analysis, pair, prefs);
  const analysed = mode === 'custom' ? '' : entry ? analysedName(source, pair, both) : '';
  const ready = readinessMessage(analysis, { mode, valueCount: source.values.length, pairPoints: pair?.alignedCount ?? 0, hasSession: Boolean(calibrationId) });
  const waiting = mode === 'project' && seriesQuery.isPending;
  const thinned = mode === 'project' ? thinnedSourceNote(entry, role) : undefined;
  const autoRun = params.get('run') === '1';
  // A launch remounts the panels, so each runs once for it; other data starts afresh too.
  const panelKey = `${autoRun ? location.key : 'view'}:${mode}:${mode === 'custom' ? pasted : `${entry?.id ?? ''}:${role ?? ''}`}`;

  const chooseEntry = (next: CatalogueChoice) =>
    setParam(next.kind === 'pair' ? { pairId: next.id, seriesId: null, series: null } : { seriesId: next.id, pairId: null, series: null });
  const chooseMode = (next: InputMode) => {
    updatePrefs((p) => ({ ...p, inputMode: next }));
    setParam({ source: next });
  };
  const startCalibration = () => (launcher ? launcher.openLauncher('calibration') : navigate(projectPath(projectId, '/calibration')));
  const panelProps: PanelProps = {
    projectId,
    source,
    pair,
    prefs,
    updatePrefs,
    autoRun,
    sessions,
    calibrationId,
    chooseCalibration: (id) => setParam({ calibrationId: id }),
    startCalibration,
  };

  const [visited, setVisited] = useState<AnalysisId[]>([analysis.id]);
  useEffect(() => setVisited((old) => (old.includes(analysis.id) ? old : [...old, analysis.id])), [analysis.id]);
  useEffect(() => setVisited([analysis.id]), [panelKey]);

  return (
    <Stack gap="md" p="md" className="statistics-view" data-testid="statistics-view">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <div>
          <Title order={2} size="h3" data-testid="analysis-title">
            {analysis.label}
          </Title>
          <Text size="sm" c="dimmed" data-testid="analysis-description">
            {`${sourceLabel(mode, source.values.length, entry ? analysed : undefined)} · ${analysis.description}`}
          </Text>
          {thinned && (
            <Text size="xs" c="dimmed" data-testid="thinned-note">
              {thinned}
            </Text>
          )}
        </div>
        <Group gap="xs" wrap="nowrap">
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <Button variant="default" size="xs" leftSection={<IconAdjustmentsHorizontal size={14} />}>
                Display
              </Button>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Label>Chart height</Menu.Label>
              {CHART_HEIGHTS.map((c) => (
                <Menu.Item key={c.height} onClick={() => updatePrefs((p) => ({ ...p, chartHeight: c.height }))} rightSection={prefs.chartHeight === c.height ? '✓' : null}>
                  {c.label}
                </Menu.Item>
              ))}
              <Menu.Divider />
              <Menu.Item onClick={() => updatePrefs(() => defaultStatisticsPrefs())}>Reset defaults</Menu.Item>
            </Menu.Dropdown>
          </Menu>
          {launcher && (
            <Button size="xs" leftSection={<IconPlus size={14} />} onClick={() => launcher.openLauncher('statistics')}>
              New analysis
            </Button>
          )}
        </Group>
      </Group>

      <DataSourcePicker
        projectId={projectId}
        mode={mode}
        onMode={chooseMode}
        catalogue={{ loading: seriesQuery.isPending && mode === 'project', failed: seriesQuery.isError, retry: () => void seriesQuery.refetch(), catalogue }}
        entry={entry}
        onEntry={chooseEntry}
        series={pair ? (both ? 'both' : role) : undefined}
        onSeries={(next) => setParam({ series: next })}
        pasted={pasted}
        onPasted={changePasted}
        pastedCount={custom.values.length}
      />

      <Tabs value={analysis.id} onChange={(tab) => tab && setParam({ tab })} keepMounted={false} className="statistics-tabs">
        <Tabs.List>
          {ANALYSES.map((a) => (
            <Tabs.Tab key={a.id} value={a.id}>
              {a.shortLabel}
            </Tabs.Tab>
          ))}
        </Tabs.List>
      </Tabs>

      {waiting ? (
        <Group justify="center" py="xl">
          <Loader size="sm" />
          <Text size="sm" c="dimmed">
            Loading project data…
          </Text>
        </Group>
      ) : (
        ready && (
          <Alert color="yellow" title="Not ready for this analysis" data-testid="readiness">
            {ready}
          </Alert>
        )
      )}
      <AnalysedSeries.Provider value={analysed}>
      {!waiting &&
        visited.map((id) => {
          const Panel = PANELS[id];
          const shown = id === analysis.id && !ready;
          const mounted = id === analysis.id ? !ready : true;
          return mounted ? (
            <div key={`${panelKey}:${id}`} hidden={!shown} data-testid={`panel-${id}`}>
              <Panel {...panelProps} />
            </div>
          ) : null;
        })}
      </AnalysedSeries.Provider>
    </Stack>
  );
}
