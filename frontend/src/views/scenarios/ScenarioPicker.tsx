// The scenarios a view works on: the selection in the address, chosen among the project's scenarios.
import { MultiSelect } from '@mantine/core';

import { errorMessage } from '../../api/client';
import { useScenarios } from '../../api/scenarioQueries';

export function ScenarioPicker({ projectId, value, onChange, label, description }: { projectId: string; value: string[]; onChange(ids: string[]): void; label: string; description?: string }) {
  const scenarios = useScenarios(projectId);
  const names = new Map((scenarios.data ?? []).map((s) => [s.id, s.name || s.id]));
  // An id of the address that the list does not hold stays shown by its id, not dropped.
  const data = [...names.entries()].map(([id, name]) => ({ value: id, label: name }));
  for (const id of value) if (!names.has(id)) data.push({ value: id, label: id });
  return (
    <MultiSelect
      label={label}
      description={description}
      placeholder={data.length === 0 ? 'No scenarios in this project yet' : 'Pick scenarios'}
      data={data}
      value={value}
      onChange={onChange}
      searchable
      clearable
      hidePickedOptions
      nothingFoundMessage="No scenario of that name"
      error={scenarios.error ? errorMessage(scenarios.error) : undefined}
      data-testid="scenario-picker"
    />
  );
}
