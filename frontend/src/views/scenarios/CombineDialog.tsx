// Combining the selected scenarios into one new scenario with all their changes.
import { Alert, Button, Group, Modal, Stack, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';

import { errorMessage } from '../../api/client';
import { refreshScenarios, type Scenario } from '../../api/scenarioQueries';
import { scenariosApi } from '../../api/scenarios';
import { useNotify } from '../../app/contexts/notify';
import { combinedName, scenarioSummary } from './scenarioSummary';

interface Props {
  projectId: string;
  scenarios: Scenario[] | null;
  onClose(): void;
  onCombined(answer: Scenario): void;
}

export function CombineDialog({ projectId, scenarios, onClose, onCombined }: Props) {
  return (
    <Modal opened={scenarios !== null} onClose={onClose} title="Combine scenarios" centered size="lg" data-testid="combine-dialog">
      {scenarios && <CombineBody projectId={projectId} scenarios={scenarios} onClose={onClose} onCombined={onCombined} />}
    </Modal>
  );
}

function CombineBody({ projectId, scenarios, onClose, onCombined }: Props & { scenarios: Scenario[] }) {
  const client = useQueryClient();
  const notify = useNotify();
  const [name, setName] = useState(() => combinedName(scenarios));
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (trimmed === '' || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const answer = await scenariosApi.combine({ name: trimmed, scenario_ids: scenarios.map((s) => s.id) });
      notify.success('Combined scenario created', `\u201c${answer.name ?? trimmed}\u201d is ready to run.`);
      await refreshScenarios(client, projectId);
      onCombined(answer);
    } catch (error) {
      const detail = errorMessage(error);
      notify.error('Could not combine', detail);
      setFailure(detail);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form onSubmit={(e) => void submit(e)} noValidate>
      <Stack gap="md">
        <Text size="sm" c="dimmed">
          One scenario with all their changes: temperature changes add up, precipitation, evaporation and parameter factors multiply. At most one may change land use.
        </Text>
        <Stack gap={6} component="ul" className="combine-members" aria-label="Scenarios to combine">
          {scenarios.map((s) => {
            const lines = scenarioSummary(s);
            return (
              <li key={s.id}>
                <Text size="sm" fw={600}>
                  {s.name}
                </Text>
                <Text size="xs" c="dimmed">
                  {lines.length > 0 ? lines.join('; ') : 'No changes'}
                </Text>
              </li>
            );
          })}
        </Stack>
        <TextInput label="Name" data-autofocus value={name} onChange={(e) => setName(e.currentTarget.value)} required />
        {failure && (
          <Alert color="red" variant="light" title="Could not combine">
            <Text size="sm">{failure}</Text>
          </Alert>
        )}
        <Group justify="flex-end" gap="sm">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={name.trim() === ''} loading={busy}>
            Combine
          </Button>
        </Group>
      </Stack>
    </form>
  );
}
