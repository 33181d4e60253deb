// A section's title with its description under it and its actions beside it: the head of the
// settings sections, the launchers' steps, the visual editors' sections and the result cards.
import './sectionHeading.css';

import { Group, type MantineSpacing, Text, Title, type TitleOrder } from '@mantine/core';
import type { ReactNode } from 'react';

export interface SectionHeadingProps {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  /** The heading level. */
  order?: TitleOrder;
  /** 'h4' heads a section of a page, its description in small text; 'h5' a card or a dialog's step, in extra small. */
  size?: 'h4' | 'h5';
  mb?: MantineSpacing;
  descriptionTestId?: string | undefined;
}

export function SectionHeading({ title, description, actions, order = 3, size = 'h5', mb = 'sm', descriptionTestId }: SectionHeadingProps) {
  return (
    <Group justify="space-between" align={description ? 'flex-start' : 'center'} wrap="nowrap" gap="sm" mb={mb}>
      <div className="section-heading-text">
        <Title order={order} size={size}>
          {title}
        </Title>
        {description && (
          <Text size={size === 'h4' ? 'sm' : 'xs'} c="dimmed" data-testid={descriptionTestId}>
            {description}
          </Text>
        )}
      </div>
      {actions && (
        <Group gap="xs" wrap="nowrap" className="section-heading-actions">
          {actions}
        </Group>
      )}
    </Group>
  );
}
