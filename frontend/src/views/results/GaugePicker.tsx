// The gauge a results view is of: a choice where the model has several, else its name.
import { Group, Select, Text } from '@mantine/core';
import { useId } from 'react';

import type { MetricsAnswer, PairMetrics } from '../../api/results';
import { scoredPairs } from './gauges';
import { subbasinName } from './texts';

interface Props {
  metrics: MetricsAnswer | undefined;
  pair: PairMetrics | undefined;
  onChoose(pairId: string): void;
  /** A chart tool bar's picker: small, and nothing where there is no choice. */
  compact?: boolean;
  description?: string;
  testId?: string;
}

export function GaugePicker({ metrics, pair, onChoose, compact = false, description, testId }: Props) {
  const id = useId();
  const pairs = scoredPairs(metrics);
  if (!pair) return null;
  if (pairs.length < 2) {
    return compact ? null : (
      <Text size="sm" c="dimmed" data-testid={testId}>
        Gauge: {subbasinName(pair)}
      </Text>
    );
  }
  const select = (
    <Select
      id={id}
      size={compact ? 'xs' : 'sm'}
      label={compact ? undefined : 'Gauge'}
      aria-label={compact ? 'Gauge' : undefined}
      description={compact ? undefined : description}
      data={pairs.map((p) => ({ value: p.pair_id, label: subbasinName(p) }))}
      value={pair.pair_id}
      onChange={(v) => v && onChoose(v)}
      allowDeselect={false}
      w={compact ? 180 : undefined}
      maw={320}
      data-testid={testId}
    />
  );
  if (!compact) return select;
  return (
    <Group gap={6} wrap="nowrap">
      <Text component="label" htmlFor={id} size="xs" c="dimmed">
        Gauge
      </Text>
      {select}
    </Group>
  );
}
