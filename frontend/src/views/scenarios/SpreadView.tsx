// Spread: the finished runs of the compared scenarios (or of every scenario) as one ensemble:
// the median flow with the bands that hold half and nine tenths of the members.
import { Alert, Button, Group, SegmentedControl, Stack, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';

import { ApiError, errorMessage } from '../../api/client';
import { scenarioKeys } from '../../api/scenarioQueries';
import { scenariosApi } from '../../api/scenarios';
import { type DateFormats, formatStampDate } from '../../components/charts/chartFormat';
import { useChartPalette } from '../../components/charts/EChart';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { OtherFilesNote } from './OtherFilesNote';
import { ChartTable, Failure, GaugePicker, ScenarioChart, Section } from './parts';
import { spreadOption } from './scenarioCharts';
import { evenIndices, formatValue, levelText, periodText, readSpread, SPREAD_LEVELS, spreadPeriodNote } from './scenarioViews';

type Members = 'selection' | 'all';
const TABLE_POINTS = 400;

export function SpreadView({ projectId, selected, onCompare }: { projectId: string; selected: string[]; onCompare(): void }) {
  const palette = useChartPalette();
  const formats = useDateFormats();
  const [members, setMembers] = useState<Members>(selected.length >= 2 ? 'selection' : 'all');
  const ids = members === 'selection' ? selected : [];
  const [gauge, setGauge] = useState<string | null>(null);
  const spread = useQuery({
    queryKey: scenarioKeys.spread(projectId, ids, gauge),
    queryFn: () => scenariosApi.ensembleSpread({ project_id: projectId, scenario_ids: ids, confidence_levels: SPREAD_LEVELS, ...(gauge ? { gauge } : {}) }),
    enabled: members === 'all' || selected.length > 0,
    retry: false,
    staleTime: 10_000,
    select: readSpread,
  });
  const option = useMemo(() => (spread.data ? spreadOption(palette, spread.data) : null), [palette, spread.data]);
  // The server's 400 says what is missing (fewer than two finished runs) in its own words.
  const refused = spread.error instanceof ApiError && spread.error.status === 400;
  const data = spread.data;
  return (
    <Stack gap="md" data-testid="spread-view">
      <Section title="Members">
        <Group gap="md" align="center">
          <SegmentedControl
            aria-label="Ensemble members"
            value={members}
            onChange={(v) => setMembers(v as Members)}
            data={[
              { value: 'selection', label: `Compared scenarios (${selected.length})` },
              { value: 'all', label: 'All scenarios' },
            ]}
          />
          <Text size="xs" c="dimmed" maw={440}>
            Scenarios with a finished run count; at most 30 are taken.
          </Text>
          {members === 'selection' && selected.length === 0 && (
            <Button size="xs" variant="light" onClick={onCompare}>
              Pick scenarios under Compare
            </Button>
          )}
        </Group>
        {data && <GaugePicker gauge={data.gauge} gauges={data.gauges} value={gauge} onChange={setGauge} testId="spread-gauge" />}
      </Section>
      {spread.isFetching && !data && (
        <Text size="sm" c="dimmed">
          Computing the spread…
        </Text>
      )}
      {spread.error && (refused ? <Failure title="No spread to show" text={errorMessage(spread.error)} testId="spread-refusal" /> : <Failure title="Could not compute the spread" text={errorMessage(spread.error)} />)}
      {data && option && (
        <>
          <Text size="sm" data-testid="spread-summary">
            {data.members} runs, {data.timestamps.length.toLocaleString()} steps
            {data.period ? `, ${periodText(data.period, formats)}` : ''}.
          </Text>
          <OtherFilesNote projectId={projectId} note={data.otherFilesNote} scenarioIds={data.otherFilesScenarioIds} />
          {data.periodNote && (
            <Alert color="yellow" variant="light" title="The runs cover different periods" data-testid="spread-period-note">
              <Text size="sm">{spreadPeriodNote(data, formats)}</Text>
            </Alert>
          )}
          <ScenarioChart title="Ensemble spread" option={option} height={340} exportId="ensemble-spread" testId="spread-chart" />
          <SpreadTable data={data} formats={formats} />
        </>
      )}
    </Stack>
  );
}

function SpreadTable({ data, formats }: { data: ReturnType<typeof readSpread>; formats: DateFormats }) {
  const bands = [...data.bands].sort((a, b) => a.level - b.level);
  // Bounds by date, from the runs the chart draws.
  const bounds = bands.map((band) => new Map(band.runs.flat().map(([date, lo, hi]) => [date, [lo, hi] as const])));
  const rows = evenIndices(data.timestamps.length, TABLE_POINTS).map((i) => {
    const date = data.timestamps[i]!;
    return [formatStampDate(date, formats), formatValue(data.median[i]), ...bounds.flatMap((b) => [formatValue(b.get(date)?.[0]), formatValue(b.get(date)?.[1])])];
  });
  return (
    <ChartTable
      caption="Table of the spread"
      columns={['Date', 'Median', ...bands.flatMap((b) => [`${levelText(b.level)}: lower`, `${levelText(b.level)}: upper`])]}
      rows={rows}
      note={data.timestamps.length > TABLE_POINTS ? `${TABLE_POINTS} of the ${data.timestamps.length.toLocaleString()} steps, evenly spread.` : undefined}
      testId="spread-table"
    />
  );
}
