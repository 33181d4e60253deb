// What Raven is set to write and what the Results pages can show from it, with the
// output presets that change the .rvi's output directives.
import { Anchor, Badge, Button, Card, Group, Loader, Menu, Paper, Stack, Text, Title } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { IconChevronDown } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';

import { errorMessage } from '../../api/client';
import { refreshAfterModelWrite } from '../../api/modelWrites';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import { useNotify } from '../../app/contexts/notify';
import { useOptionalProjectRun } from '../../runs/ProjectRunProvider';
import { coverageLabel, coverageState, coverageWarnings, enabledOutputsText, type OutputPreset, readOutputOptions } from './outputs';


function PresetPreview({ preset, rvi, enabled, onApply, onCancel, applying }: { preset: OutputPreset; rvi: string | null; enabled: string[]; onApply(): void; onCancel(): void; applying: boolean }) {
  const line = (label: string, value: string) => (
    <Group gap="xs" wrap="nowrap" align="flex-start">
      <Text size="xs" c="dimmed" w={120} style={{ flex: 'none' }}>
        {label}
      </Text>
      <Text size="xs">{value}</Text>
    </Group>
  );
  return (
    <Card withBorder radius="md" p="sm" data-testid="preset-preview">
      <Text size="sm" fw={600}>
        Review {preset.label} output preset
      </Text>
      <Text size="xs" c="dimmed" mb="xs">
        {preset.description || 'Confirm before updating output directives in the project RVI.'}
      </Text>
      <Stack gap={4}>
        {line('Operation', 'RVI output preset')}
        {line('Target', rvi ?? 'project RVI')}
        {line('Adds or keeps', preset.option_ids.length > 0 ? preset.option_ids.join(' · ') : 'Standard outputs only')}
        {line('Results enabled', preset.results_summary ?? '')}
        {line('Currently enabled', enabled.length > 0 ? enabled.join(' · ') : 'Standard Raven outputs')}
      </Stack>
      <Group justify="flex-end" gap="xs" mt="sm">
        <Button size="xs" variant="default" onClick={onCancel} disabled={applying}>
          Cancel
        </Button>
        <Button size="xs" onClick={onApply} loading={applying}>
          Apply preset
        </Button>
      </Group>
    </Card>
  );
}

export function OutputsPanel({ projectId }: { projectId: string }) {
  const client = useQueryClient();
  const notify = useNotify();
  const [preview, setPreview] = useState<OutputPreset | null>(null);
  const [applying, setApplying] = useState(false);
  const answer = useQuery({ queryKey: queryKeys.outputOptions(projectId), queryFn: () => projectsApi.getOutputOptions(projectId), retry: false, refetchOnWindowFocus: false });
  const options = readOutputOptions(answer.data);
  const hasCompletedRun = useOptionalProjectRun()?.runs.some((r) => r.status === 'completed') ?? false;
  const rviLink = options.rvi_filename ? `/project/${projectId}/file/${encodeURIComponent(options.rvi_filename)}` : `/project/${projectId}/config`;

  const apply = async (preset: OutputPreset) => {
    setApplying(true);
    try {
      const applied = await projectsApi.applyOutputPreset(projectId, preset.id);
      client.setQueryData(queryKeys.outputOptions(projectId), applied);
      void refreshAfterModelWrite(client, projectId);
      notify.success(`Updated ${readOutputOptions(applied).saved_rvi ?? 'RVI'} with output preset`);
      setPreview(null);
    } catch (error) {
      notify.error('Could not apply the output preset', errorMessage(error));
    }
    setApplying(false);
  };

  const coverage = Object.entries(options.coverage);
  const warnings = coverageWarnings(options.coverage);
  return (
    <Paper withBorder p="md" radius="md" id="run-outputs" data-testid="run-outputs">
      <Group justify="space-between" align="flex-start" wrap="nowrap">
        <div>
          <Title order={3} size="h5">
            Results output
          </Title>
          <Text size="sm" c="dimmed">
            What Raven writes for the Results pages;{' '}
            <Anchor component={Link} to={rviLink} size="sm">
              edit all options in the RVI editor
            </Anchor>
            .
          </Text>
        </div>
        {options.presets.length > 0 && (
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <Button size="xs" variant="default" rightSection={<IconChevronDown size={14} />}>
                Presets
              </Button>
            </Menu.Target>
            <Menu.Dropdown>
              {options.presets.map((p) => (
                <Menu.Item key={p.id} onClick={() => setPreview(p)}>
                  {p.label}
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
        )}
      </Group>
      {answer.isPending ? (
        <Group gap={6} mt="sm">
          <Loader size={12} />
          <Text size="sm" c="dimmed">
            Checking configured model outputs…
          </Text>
        </Group>
      ) : answer.isError ? (
        <Text size="sm" c="red" mt="sm">
          {errorMessage(answer.error)}
        </Text>
      ) : (
        <Stack gap="sm" mt="sm">
          <Group justify="space-between" wrap="nowrap" align="flex-start">
            <div style={{ minWidth: 0 }}>
              <Text size="xs" fw={700} c="dimmed">
                Enabled outputs
              </Text>
              <Text size="sm">{enabledOutputsText(options)}</Text>
            </div>
            <Text size="xs" ff="monospace" c="dimmed" style={{ flex: 'none' }}>
              {options.rvi_filename ?? 'No RVI found'}
            </Text>
          </Group>
          <div>
            <Text size="xs" fw={700} c="dimmed">
              Results coverage
            </Text>
            <Text size="xs" c="dimmed" mb={4}>
              What Results can show from these outputs.
            </Text>
            <Stack gap={2}>
              {coverage.map(([key, state]) => {
                const shown = coverageState(state, hasCompletedRun);
                return (
                  <Group key={key} gap="xs" wrap="nowrap">
                    <Badge size="xs" circle color={shown.colour} variant="filled" aria-hidden> </Badge>
                    <Text size="sm" w={150}>
                      {coverageLabel(key)}
                    </Text>
                    <Text size="sm" c="dimmed">
                      {shown.text}
                    </Text>
                  </Group>
                );
              })}
            </Stack>
            {warnings && (
              <Text size="xs" c="yellow.8" mt={4}>
                {warnings}
              </Text>
            )}
          </div>
          {preview && (
            <PresetPreview
              preset={preview}
              rvi={options.rvi_filename}
              enabled={options.enabled_option_ids}
              applying={applying}
              onApply={() => void apply(preview)}
              onCancel={() => setPreview(null)}
            />
          )}
        </Stack>
      )}
    </Paper>
  );
}
