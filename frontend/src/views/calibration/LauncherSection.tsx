// The pieces of a launcher form's steps: a titled section with its description and actions,
// and the name cell of a parameter's row of fields.
import './launcher.css';

import { Text } from '@mantine/core';
import type { ReactNode } from 'react';

import { SectionHeading } from '../../components/SectionHeading';

export function LauncherSection({ title, description, actions, children }: { title: string; description?: ReactNode; actions?: ReactNode; children?: ReactNode }) {
  return (
    <section className="launcher-section" aria-label={title}>
      <SectionHeading title={title} description={description} actions={actions} />
      {children}
    </section>
  );
}

/** A parameter's name, cut to its cell, with a line about it (its unit, its suggested range) under it. */
export function RangeName({ label, note, noteTestId }: { label: string; note?: string | undefined; noteTestId?: string }) {
  return (
    <div className="launcher-range-name">
      <Text size="sm" ff="monospace" truncate title={label}>
        {label}
      </Text>
      {note && (
        <Text size="xs" c="dimmed" data-testid={noteTestId}>
          {note}
        </Text>
      )}
    </div>
  );
}
