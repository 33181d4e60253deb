// A label with its description under it, in the small type of a form's labels: a setting's
// name, a result's subtitle, a group of fields.
import { Text } from '@mantine/core';
import type { ReactNode } from 'react';

export function LabelText({ label, description, strong = false, className }: { label: ReactNode; description?: ReactNode; strong?: boolean; className?: string }) {
  return (
    <div className={className}>
      <Text size="sm" fw={strong ? 600 : 500}>
        {label}
      </Text>
      {description && (
        <Text size="xs" c="dimmed">
          {description}
        </Text>
      )}
    </div>
  );
}
