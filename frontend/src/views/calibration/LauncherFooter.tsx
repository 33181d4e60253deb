// A launcher form's hint and buttons: placed in the dialog's footer bar while the form is
// the one shown, rendered inline and right-aligned anywhere else.
import { Group, Text } from '@mantine/core';
import { createContext, type ReactNode, useContext } from 'react';
import { createPortal } from 'react-dom';

interface FooterSlot {
  /** The footer bar, once it exists. */
  target: HTMLElement | null;
  /** Whether this form is the one shown. */
  shown: boolean;
}

export const LauncherFooterContext = createContext<FooterSlot | null>(null);

export function LauncherFooter({ hint, children }: { hint?: ReactNode; children: ReactNode }) {
  const slot = useContext(LauncherFooterContext);
  const content = (
    <Group justify="flex-end" gap="sm" wrap="nowrap" className="launcher-footer-content">
      {hint && (
        <Text size="xs" c="dimmed" className="launcher-footer-hint" data-testid="launcher-hint">
          {hint}
        </Text>
      )}
      {children}
    </Group>
  );
  if (!slot) return content;
  if (!slot.shown || !slot.target) return null;
  return createPortal(content, slot.target);
}
