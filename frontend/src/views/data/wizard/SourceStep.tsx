import { Button, FileInput, Group, NumberInput, Radio, SimpleGrid, Stack, TextInput } from '@mantine/core';

import type { StepProps } from './steps';
import { FAMILIES, type Family } from './wizardState';

export const ACCEPTED_FILES = '.csv,.txt,.tsv,.xlsx,.xls,.rvt,.tb0';

export function SourceStep({ state, dispatch, onAnalyse }: StepProps & { onAnalyse(file: File): void }) {
  return (
    // The wizard's line above the stepper already says what this step asks: no heading of its own,
    // so that the whole step fits a 700 px high window.
    <Stack gap="md">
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
      <Group align="flex-end" wrap="nowrap">
        <NumberInput
          style={{ flex: 1 }}
          label="Skip rows"
          description="Header lines to ignore before the column names."
          min={0}
          allowDecimal={false}
          allowNegative={false}
          value={state.skiprows}
          onChange={(v) => dispatch({ type: 'readOptions', skiprows: typeof v === 'number' ? v : 0 })}
        />
        <TextInput
          style={{ flex: 1 }}
          label="Delimiter"
          description="Leave empty to detect it."
          placeholder="Auto"
          value={state.delimiter}
          onChange={(e) => dispatch({ type: 'readOptions', delimiter: e.currentTarget.value })}
        />
        <Button variant="default" disabled={!state.file || state.busy} onClick={() => state.file && onAnalyse(state.file)}>
          Re-analyze
        </Button>
      </Group>
    </Stack>
  );
}
