// The result of a sensitivity analysis: what it evaluated, the drawn index per parameter,
// the rankings with their intervals, and the result as JSON or CSV.
import { Button, Group, Paper, Text, Title } from '@mantine/core';
import { IconDownload } from '@tabler/icons-react';
import { useMemo } from 'react';

import { useEffectivePreferences } from '../../api/queries';
import { saveBlob } from '../../api/reporting';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { section } from '../../lib/preferences';
import { barOption } from '../statistics/charts';
import {
  barValues,
  csvDelimiter,
  downloadName,
  drawnIndex,
  rankingColumns,
  rankingRows,
  resultCsv,
  resultDescription,
  resultJson,
  resultWarning,
} from './sensitivity';
import { seedOf } from '../calibration/runSlots';

const fixed = (v: number | null) => (v === null ? '\u2014' : v.toFixed(4));

function IndexChart({ result }: { result: Record<string, unknown> }) {
  const palette = useChartPalette();
  const bars = barValues(result);
  const { label } = drawnIndex(result);
  const option = useMemo(() => (bars ? barOption(palette, bars.names, bars.values, label, { y: label }) : undefined), [bars, palette, label]);
  if (!option) return null;
  return (
    <div data-testid="sensitivity-chart">
      <EChart option={option} height={240} label={`${label} per parameter`} />
    </div>
  );
}

function Rankings({ result }: { result: Record<string, unknown> }) {
  const columns = rankingColumns(result);
  const rows = rankingRows(result);
  if (rows.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        No rankings were returned.
      </Text>
    );
  }
  return (
    <table className="sensitivity-rankings" data-testid="sensitivity-rankings">
      <thead>
        <tr>
          <th>Rank</th>
          <th>Parameter</th>
          {columns.map((c) => (
            <th key={c.index}>{c.label}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <tr key={row.name}>
            <td>{row.rank}</td>
            <td className="sensitivity-parameter">{row.name}</td>
            {row.cells.map((cell, i) => {
              const interval = cell.interval ? `${fixed(cell.interval[0])} \u2013 ${fixed(cell.interval[1])}` : null;
              return (
                <td key={columns[i]!.index} title={interval ? `95 % interval ${interval}` : undefined}>
                  {fixed(cell.value)}
                  {interval && <span className="sensitivity-interval">{interval}</span>}
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function SensitivityResults({ projectId, result }: { projectId: string; result: Record<string, unknown> }) {
  const { preferences } = useEffectivePreferences(projectId);
  const delimiter = csvDelimiter(section(preferences, 'data_formats').csv_delimiter);
  const warning = resultWarning(result);
  const seed = seedOf(result.metadata);
  const save = (format: 'json' | 'csv') => {
    const text = format === 'json' ? resultJson(result) : resultCsv(result, delimiter);
    saveBlob(new Blob([text], { type: format === 'json' ? 'application/json' : 'text/csv' }), downloadName(result, format));
  };
  return (
    <Paper withBorder p="md" radius="md" data-testid="sensitivity-results">
      <Group justify="space-between" align="flex-start" wrap="nowrap" mb="sm">
        <div>
          <Title order={3} size="h5">
            Results
          </Title>
          <Text size="xs" c="dimmed" data-testid="sensitivity-description">
            {resultDescription(result)}
          </Text>
          {seed !== null && (
            <Text size="xs" c="dimmed" data-testid="sensitivity-seed-shown" title="Run again with this seed and the same settings for the same samples and indices.">
              Seed {seed}
            </Text>
          )}
          {warning && (
            <Text size="xs" c="yellow.8" mt={4}>
              {warning}
            </Text>
          )}
        </div>
        <Group gap="xs" wrap="nowrap">
          <Button size="xs" variant="default" leftSection={<IconDownload size={14} />} onClick={() => save('json')}>
            JSON
          </Button>
          <Button size="xs" variant="default" leftSection={<IconDownload size={14} />} onClick={() => save('csv')}>
            CSV
          </Button>
        </Group>
      </Group>
      <IndexChart result={result} />
      <Rankings result={result} />
    </Paper>
  );
}
