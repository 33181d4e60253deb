import { Alert, List, SegmentedControl, Stack, Text, Title } from '@mantine/core';

import { useDated } from '../../../components/charts/useDateFormats';
import { ContinuityView } from './ContinuityView';
import type { StepProps } from './steps';
import { targetOf } from './wizardState';

const KEEP = [
  { value: 'refuse', label: 'Refuse the file' },
  { value: 'first', label: 'Keep the first row' },
  { value: 'last', label: 'Keep the last row' },
];

export function QualityStep({ state, dispatch }: StepProps) {
  const dated = useDated();
  const repeated = state.continuity?.repeated_steps;
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Quality and continuity</Title>
        <Text size="sm" c="dimmed">Forcing data must be continuous with no nulls. Observation gaps are reported but not blocking.</Text>
      </div>
      <ContinuityView continuity={state.continuity} dataset={state.dataset} target={targetOf(state)} />
      {repeated && repeated.differing > 0 && (
        <Alert color="yellow" variant="light" title="Dates given twice" data-testid="quality-repeats">
          <List size="sm" mb="xs">
            {repeated.listed.map((line) => <List.Item key={line}>{dated(line)}</List.Item>)}
          </List>
          <SegmentedControl size="xs" aria-label="Rows of a date given twice" data={KEEP} value={state.duplicates}
            onChange={(v) => dispatch({ type: 'duplicates', keep: v as 'refuse' | 'first' | 'last' })} />
        </Alert>
      )}
      {(state.profile?.warnings?.length ?? 0) > 0 && (
        <Alert color="yellow" variant="light" title="Read with warnings" data-testid="quality-warnings">
          <List size="sm">
            {state.profile!.warnings!.map((w) => <List.Item key={w}>{dated(w)}</List.Item>)}
          </List>
        </Alert>
      )}
    </Stack>
  );
}
