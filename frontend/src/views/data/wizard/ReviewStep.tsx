import { Anchor, Badge, Group, List, Paper, Stack, Text, Title } from '@mantine/core';
import { Link } from 'react-router';

import { useDated } from '../../../components/charts/useDateFormats';
import type { StepProps } from './steps';
import { reviewSummary } from './wizardState';

export function ReviewStep({ state, projectId, onLeave }: StepProps & { projectId: string; onLeave(): void }) {
  const result = state.result;
  const dated = useDated();
  if (!result?.success) {
    return <Text size="sm" c="dimmed">{(result?.message && dated(result.message)) || 'Write Raven input on the previous step to generate artifacts.'}</Text>;
  }
  const summary = reviewSummary(state.dataset);
  const audit = result.infill_audit ?? [];
  const csvFiles = (result.csv_files ?? []).filter((f): f is string => Boolean(f));
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Import complete</Title>
        <Text size="sm" c="dimmed">Raven input artifacts are ready in your model folder.</Text>
      </div>
      <Paper withBorder p="sm">
        <Stack gap={6}>
          <Group gap="xs">
            <Text fw={600}>Raven artifacts</Text>
            <Badge variant="light" color={result.passthrough ? 'gray' : 'teal'}>{result.passthrough ? 'Passthrough' : 'Generated'}</Badge>
          </Group>
          <Text size="xs" c="dimmed">Generated files are written to the model input folder and wired into the primary RVT manifest when applicable.</Text>
          {result.project_stem && <Text size="sm">{`Stem: ${result.project_stem}`}</Text>}
          {csvFiles.length > 0 && <Text size="sm">{`CSV: ${csvFiles.join(', ')}`}</Text>}
          <List size="sm" data-testid="import-artifacts">
            {(result.artifacts ?? []).map((a) => <List.Item key={a}>{a}</List.Item>)}
          </List>
          {result.model_dir && <Text size="sm">{`Model folder: ${result.model_dir}`}</Text>}
          {audit.length > 0 && <Text size="sm">{`Infill audit saved with ${audit.length} variable entries.`}</Text>}
          {summary && <Text size="sm">{dated(summary)}</Text>}
        </Stack>
      </Paper>
      {(result.warnings ?? []).length > 0 && (
        <List size="sm" c="yellow.8">
          {(result.warnings ?? []).map((w) => <List.Item key={w}>{dated(w)}</List.Item>)}
        </List>
      )}
      <Anchor component={Link} to={`/project/${projectId}/config`} onClick={onLeave} size="sm">Open model setup</Anchor>
    </Stack>
  );
}
