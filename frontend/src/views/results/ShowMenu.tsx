// The "Show" menu: the dates a chart shows, from presets, years, the model's evaluation
// periods or two exact dates.
import { Button, Code, Divider, Group, Popover, SimpleGrid, Stack, Text, UnstyledButton } from '@mantine/core';
import { IconCalendar, IconChevronDown } from '@tabler/icons-react';
import { useState } from 'react';

import type { EvaluationPeriod } from '../../api/results';
import { DateField } from '../../components/DateField';
import { clampRange, lastDays, periodLabel, periodRange, rangeLabel, yearChoices, yearRange } from './periods';
import type { DateRange } from './rows';

export interface ShowMenuProps {
  first: string;
  last: string;
  range: DateRange | undefined;
  periods: readonly EvaluationPeriod[];
  period: string;
  onRange(range: DateRange | null): void;
  onPeriod(period: string, range: DateRange | null): void;
}

function Choice({ label, description, active, onClick }: { label: string; description?: string; active?: boolean; onClick(): void }) {
  return (
    <UnstyledButton className="menu-choice" data-active={active || undefined} onClick={onClick}>
      <Text size="sm">{label}</Text>
      {description && (
        <Text size="xs" c="dimmed">
          {description}
        </Text>
      )}
    </UnstyledButton>
  );
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

export function ShowMenu({ first, last, range, periods, period, onRange, onPeriod }: ShowMenuProps) {
  const [opened, setOpened] = useState(false);
  const years = yearChoices(first, last);
  const pick = (next: DateRange | null) => {
    onRange(next);
    setOpened(false);
  };
  const exact = (which: 'min' | 'max', value: string) => {
    if (!DAY.test(value)) return;
    const current = range ?? { min: first, max: last };
    onRange(clampRange({ ...current, [which]: value }, first, last));
  };
  return (
    <Popover opened={opened} onChange={setOpened} position="bottom-start" width={340} shadow="md" withinPortal>
      <Popover.Target>
        <Button variant="default" size="xs" leftSection={<IconCalendar size={14} />} rightSection={<IconChevronDown size={12} />} onClick={() => setOpened((o) => !o)} data-testid="show-menu">
          {rangeLabel(range, first, last)}
        </Button>
      </Popover.Target>
      <Popover.Dropdown>
        <Stack gap={2}>
          <Choice label="Whole run" onClick={() => pick(null)} />
          <Choice label="Last year" onClick={() => pick(lastDays(first, last, 365))} />
          <Choice label="Last 3 months" onClick={() => pick(lastDays(first, last, 90))} />
          <Choice label="Last month" onClick={() => pick(lastDays(first, last, 30))} />
        </Stack>
        {years.length > 0 && (
          <SimpleGrid cols={4} spacing={4} mt="xs">
            {years.map((year) => (
              <Button key={year} size="compact-xs" variant="light" onClick={() => pick(yearRange(year, first, last))}>
                {year}
              </Button>
            ))}
          </SimpleGrid>
        )}
        <Divider my="xs" label="Evaluation period" labelPosition="left" />
        {periods.length > 0 ? (
          <Stack gap={2}>
            <Choice
              label="All dates"
              description="Includes spin-up, so scores can look better."
              active={period === 'all'}
              onClick={() => {
                onPeriod('all', null);
                setOpened(false);
              }}
            />
            {periods.map((p) => (
              <Choice
                key={p.name}
                label={periodLabel(p)}
                description="Scores and plots use this window."
                active={period === p.name}
                onClick={() => {
                  onPeriod(p.name, periodRange(periods, p.name, first, last) ?? null);
                  setOpened(false);
                }}
              />
            ))}
          </Stack>
        ) : (
          <Text size="xs" c="dimmed">
            Scores use every date, including warm-up. To leave warm-up out, add <Code>:EvaluationPeriod</Code> lines to the .rvi.
          </Text>
        )}
        <Divider my="xs" label="Exact dates" labelPosition="left" />
        <Group grow gap="xs">
          <DateField size="xs" aria-label="From" value={range?.min ?? first} min={first} max={last} onChange={(day) => exact('min', day)} />
          <DateField size="xs" aria-label="To" value={range?.max ?? last} min={first} max={last} onChange={(day) => exact('max', day)} />
        </Group>
        <Text size="xs" c="dimmed" mt="xs">
          Tip: drag across the hydrograph to zoom in, double-click to reset.
        </Text>
      </Popover.Dropdown>
    </Popover>
  );
}
