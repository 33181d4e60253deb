import './unreadableEntry.css';

import { Group, Text } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';

/**
 * A list entry whose record the server could not read: its name and the server's reason,
 * in place of a row that could be opened. The list keeps it so that nothing stored goes
 * missing without a word.
 */
export function UnreadableEntry({ name, error, what, className }: { name: string; error: string; what: string; className?: string }) {
  return (
    <Group gap={12} wrap="nowrap" align="flex-start" className={['unreadable-entry', className].filter(Boolean).join(' ')} role="listitem" aria-label={`${name}, cannot be read`} data-testid="unreadable-entry">
      <IconAlertTriangle size={18} className="unreadable-entry-icon" aria-hidden />
      <div style={{ minWidth: 0, flex: 1 }}>
        <Text fw={600} size="sm" truncate>
          {name}
        </Text>
        <Text size="xs" c="red" style={{ overflowWrap: 'anywhere' }}>
          {`This ${what} cannot be opened: ${error}`}
        </Text>
      </div>
    </Group>
  );
}
