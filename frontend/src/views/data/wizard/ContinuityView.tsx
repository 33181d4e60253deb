import { Badge, Group, List, Paper, Stack, Text } from '@mantine/core';

import type { ContinuityReport, NormalizedDataset } from '../../../api/data';
import { datesInText } from '../../../components/charts/chartFormat';
import { useDateFormats } from '../../../components/charts/useDateFormats';
import { qualityLine, seriesLine, sourceLine } from './wizardState';

/** `dataset` and `target` name where each series comes from and goes to. */
export function ContinuityView({ continuity, dataset = null, target = null }: { continuity: ContinuityReport | null; dataset?: NormalizedDataset | null; target?: string | null }) {
  const formats = useDateFormats();
  if (!continuity) return <Text size="sm" c="dimmed">Run the quality check to evaluate continuity and null values.</Text>;
  return (
    <Stack gap="sm" data-testid="continuity-report">
      <Group gap="xs">
        <Badge variant="light" color={continuity.role === 'forcing' ? 'blue' : 'teal'}>{continuity.role}</Badge>
        <Text size="sm">{qualityLine(continuity)}</Text>
      </Group>
      {continuity.blocking_reasons.length > 0 && (
        <div>
          <Text size="sm" fw={600}>Blocking reasons</Text>
          <List size="sm">
            {continuity.blocking_reasons.map((r) => <List.Item key={r}>{datesInText(r, formats)}</List.Item>)}
          </List>
        </div>
      )}
      {continuity.series_reports.map((r) => (
        <Paper key={r.variable} withBorder p="xs">
          <Group gap="xs">
            <Text size="sm" fw={600}>{r.variable}</Text>
            <Text size="xs" c="dimmed">{r.role}</Text>
            {r.blocking && <Badge color="red" variant="light" size="sm">Blocking</Badge>}
          </Group>
          <SourceText line={sourceLine(dataset?.series.find((s) => s.variable === r.variable), target)} />
          <Text size="xs" c="dimmed">{seriesLine(r, formats)}</Text>
          {r.one_value && <Text size="xs" c="orange" data-testid="series-one-value">{datesInText(r.one_value, formats)}</Text>}
        </Paper>
      ))}
    </Stack>
  );
}

/** Where a series is read from and written to. */
export function SourceText({ line }: { line: string }) {
  return line ? <Text size="xs" data-testid="series-source">{line}</Text> : null;
}
