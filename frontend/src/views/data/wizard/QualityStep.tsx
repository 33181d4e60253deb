import { Alert, List, Stack, Text, Title } from '@mantine/core';

import { useDated } from '../../../components/charts/useDateFormats';
import { ContinuityView } from './ContinuityView';
import type { StepProps } from './steps';
import { targetOf } from './wizardState';

export function QualityStep({ state }: StepProps) {
  const dated = useDated();
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Quality and continuity</Title>
        <Text size="sm" c="dimmed">Forcing data must be continuous with no nulls. Observation gaps are reported but not blocking.</Text>
      </div>
      <ContinuityView continuity={state.continuity} dataset={state.dataset} target={targetOf(state)} />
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
