import { Button, FileInput, Group, NumberInput, Radio, SimpleGrid, Stack, Text, TextInput, Title } from '@mantine/core';

import type { StepProps } from './steps';
import { FAMILIES, type Family } from './wizardState';

export const ACCEPTED_FILES = '.csv,.txt,.tsv,.xlsx,.xls,.rvt,.tb0';

export function SourceStep({ state, dispatch, onAnalyse }: StepProps & { onAnalyse(file: File): void }) {
  return (
    <Stack gap="md">
      <div>
        <Title order={4}>Source</Title>
        <Text size="sm" c="dimmed">Pick the data family, then choose a file to normalize for Raven.</Text>
      </div>
      <Radio.Group value={state.family} onChange={(value) => dispatch({ type: 'family', family: value as Family })} aria-label="Source family">
        <SimpleGrid cols={2} spacing="sm" verticalSpacing="xs">
          {FAMILIES.map((f) => (
            <Radio key={f.value} value={f.value} label={f.label} description={f.description} />
          ))}
        </SimpleGrid>
      </Radio.Group>
      <FileInput
        label="File"
        description="CSV, TXT, TSV, Excel, .rvt or .tb0."
        placeholder="Choose a file"
        accept={ACCEPTED_FILES}
        value={state.file}
        clearable
        onChange={(file) => {
          dispatch({ type: 'file', file });
          if (file) onAnalyse(file);
        }}
      />
      <Group grow align="flex-start">
        <NumberInput
          label="Skip rows"
          description="Header lines to ignore before the column names."
          min={0}
          allowDecimal={false}
          allowNegative={false}
          value={state.skiprows}
          onChange={(v) => dispatch({ type: 'readOptions', skiprows: typeof v === 'number' ? v : 0 })}
        />
        <TextInput
          label="Delimiter"
          description="Leave empty to detect it."
          placeholder="Auto"
          value={state.delimiter}
          onChange={(e) => dispatch({ type: 'readOptions', delimiter: e.currentTarget.value })}
        />
      </Group>
      <Group>
        <Button variant="default" size="xs" disabled={!state.file || state.busy} onClick={() => state.file && onAnalyse(state.file)}>
          Re-analyze
        </Button>
      </Group>
    </Stack>
  );
}
