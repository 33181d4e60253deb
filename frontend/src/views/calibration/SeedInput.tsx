// The seed field of the launchers: empty draws one at the start, which the result shows.
import { TextInput } from '@mantine/core';

export function SeedInput({ value, onChange, description, testId }: { value: string; onChange(value: string): void; description: string; testId: string }) {
  return (
    <TextInput label="Seed" description={description} placeholder="Drawn at the start" inputMode="numeric" value={value} onChange={(e) => onChange(e.currentTarget.value)} data-testid={testId} />
  );
}
