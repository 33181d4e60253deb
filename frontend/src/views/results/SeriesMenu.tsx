// The hydrograph's series menu: a checkbox per series with its colour, name, unit group and
// role, the quick choices, and the second axis for a second unit group.
import { Badge, Button, Checkbox, Divider, Group, Popover, ScrollArea, Stack, Switch, Text, Tooltip } from '@mantine/core';
import { IconChevronDown } from '@tabler/icons-react';

import type { HydrographSeries } from '../../api/results';
import { chosenSeries, displayName, isObserved, refusalReason, roleOf, selectionSummary, unitGroup } from './series';

export interface SeriesMenuProps {
  series: readonly HydrographSeries[];
  selected: readonly string[];
  colours: ReadonlyMap<string, string>;
  dualAxis: boolean;
  onSelected(selected: string[]): void;
  onDualAxis(on: boolean): void;
}

/** The series of `candidates` added in order, each only where the unit rules allow it. */
export function addAllowed(start: readonly HydrographSeries[], candidates: readonly HydrographSeries[], dualAxis: boolean): string[] {
  const chosen = [...start];
  for (const s of candidates) {
    if (chosen.includes(s)) continue;
    if (refusalReason(s, chosen, dualAxis) === undefined) chosen.push(s);
  }
  return chosen.map((s) => s.variable);
}

export function SeriesMenu({ series, selected, colours, dualAxis, onSelected, onDualAxis }: SeriesMenuProps) {
  const chosen = chosenSeries(series, selected);
  const toggle = (s: HydrographSeries, on: boolean) => onSelected(on ? [...selected, s.variable] : selected.filter((v) => v !== s.variable));
  const only = (keep: (s: HydrographSeries) => boolean) => onSelected(addAllowed([], series.filter(keep), dualAxis));
  return (
    <Popover position="bottom-start" width={380} shadow="md" withinPortal>
      <Popover.Target>
        <Button variant="default" size="xs" rightSection={<IconChevronDown size={12} />} data-testid="series-menu">
          {selectionSummary(chosen, dualAxis)}
        </Button>
      </Popover.Target>
      <Popover.Dropdown>
        <Group gap={4} mb="xs">
          <Button size="compact-xs" variant="subtle" onClick={() => only(() => true)}>
            All
          </Button>
          <Button size="compact-xs" variant="subtle" onClick={() => onSelected([])}>
            None
          </Button>
          <Button size="compact-xs" variant="subtle" onClick={() => only(isObserved)}>
            All observed
          </Button>
          <Button size="compact-xs" variant="subtle" onClick={() => only((s) => s.role === 'simulated')}>
            All simulated
          </Button>
        </Group>
        <ScrollArea.Autosize mah={320} type="auto">
          <Stack gap={4} pr="xs">
            {series.map((s) => {
              const checked = selected.includes(s.variable);
              const reason = checked ? undefined : refusalReason(s, chosen, dualAxis);
              const row = (
                <Checkbox
                  size="xs"
                  checked={checked}
                  disabled={reason !== undefined}
                  onChange={(event) => toggle(s, event.currentTarget.checked)}
                  aria-label={s.variable}
                  label={
                    <Group gap={6} wrap="nowrap">
                      <span className="series-swatch" style={{ background: colours.get(s.variable) }} />
                      <Text size="xs" truncate maw={170}>
                        {displayName(s.variable)}
                      </Text>
                      <Badge size="xs" variant="light" color="gray" tt="none">
                        {unitGroup(s).label}
                      </Badge>
                      <Badge size="xs" variant="outline" tt="none" color={roleOf(s) === 'observed' ? 'gray' : 'blue'}>
                        {roleOf(s)}
                      </Badge>
                    </Group>
                  }
                />
              );
              return reason ? (
                <Tooltip key={s.variable} label={reason} multiline w={260} withinPortal>
                  <div>{row}</div>
                </Tooltip>
              ) : (
                <div key={s.variable}>{row}</div>
              );
            })}
          </Stack>
        </ScrollArea.Autosize>
        <Divider my="xs" />
        <Switch size="xs" label="Compare on dual axis" description="Overlay up to two unit groups with separate left/right axes." checked={dualAxis} onChange={(e) => onDualAxis(e.currentTarget.checked)} />
      </Popover.Dropdown>
    </Popover>
  );
}
