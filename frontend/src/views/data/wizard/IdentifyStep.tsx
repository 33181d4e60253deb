import { Badge, Group, List, Paper, Select, Stack, Text, Title } from '@mantine/core';

import { useDated } from '../../../components/charts/useDateFormats';
import type { StepProps } from './steps';
import { columnsLine, fileStations, matchText, timestepLabel } from './wizardState';

export function IdentifyStep({ state, dispatch }: StepProps) {
  const profile = state.profile;
  const dated = useDated();
  if (!profile) return <Text size="sm" c="dimmed">Upload a file on the previous step to detect its source profile.</Text>;
  const stations = fileStations(profile);
  return (
    <Stack gap="sm">
      <div>
        <Title order={4}>Detected source</Title>
        <Text size="sm" c="dimmed">{profile.description}</Text>
      </div>
      <Paper withBorder p="sm">
        <Stack gap={6}>
          <Group gap="xs">
            <Text fw={600}>{profile.label}</Text>
            <Badge variant="light">{matchText(profile.confidence)}</Badge>
            <Badge variant="outline" color="gray">{profile.suggested_role}</Badge>
          </Group>
          <Text size="sm">{timestepLabel(profile.timestep)}</Text>
          {stations.length === 0 && profile.station?.name && <Text size="sm">{`Station: ${profile.station.name}`}</Text>}
          <Text size="sm" c="dimmed">{columnsLine(profile.detected_columns)}</Text>
        </Stack>
      </Paper>
      {stations.length > 0 && (
        // The rows of two stations are never one series: one station is imported at a time.
        <Select
          label="Station to import"
          description="Each station is imported on its own, to its own gauge."
          placeholder="Choose a station"
          data={stations.map((s) => ({ value: s.id || s.name, label: s.label }))}
          value={state.station || null}
          onChange={(value) => dispatch({ type: 'station', station: value ?? '' })}
          allowDeselect={false}
          data-testid="identify-station"
        />
      )}
      {profile.warnings.length > 0 && (
        <List size="sm" c="yellow.8">
          {profile.warnings.map((w) => <List.Item key={w}>{dated(w)}</List.Item>)}
        </List>
      )}
    </Stack>
  );
}
