// The "Scenarios" panel: a project's scenarios with their groups and change summaries, and
// editing, duplicating, combining, deleting and running them.
import { ActionIcon, Badge, Button, Checkbox, Group, Loader, Menu, Stack, Text, ThemeIcon, Title, Tooltip } from '@mantine/core';
import { IconChevronDown, IconChevronRight, IconLayersSubtract, IconPlus, IconRefresh, IconX } from '@tabler/icons-react';
import { useQueryClient } from '@tanstack/react-query';
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { refreshScenarios, type Scenario, useScenarios, useUnreadableScenarios } from '../../api/scenarioQueries';
import { scenariosApi } from '../../api/scenarios';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { focusWhenRemoved } from '../../app/focusReturn';
import { datesInText } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime } from '../../lib/relativeTime';
import { CombineDialog } from './CombineDialog';
import { useDeleteStressTest, useDuplicateScenario, useRunBatch } from './scenarioActions';
import { ScenarioBuilder } from './ScenarioBuilder';
import {
  EDITABLE_KINDS,
  type Group as ScenarioGroup,
  groupLine,
  type Kind,
  KIND_LABELS,
  kindLabel,
  kindOf,
  listEntries,
  memberTitle,
  scenarioSummary,
  type Status,
  summaryHeadline,
  statusOf,
} from './scenarioSummary';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';
import { UnreadableEntry } from '../../components/UnreadableEntry';

const STATUS_COLOURS: Record<Status, string> = { Complete: 'teal', Running: 'blue', Applied: 'violet', Failed: 'red', Draft: 'gray' };

const quoted = (name: string) => `\u201c${name}\u201d`;
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function StatusBadge({ scenario }: { scenario: Scenario }) {
  const status = statusOf(scenario);
  return (
    <Badge size="sm" variant="light" color={STATUS_COLOURS[status]} radius="sm" className="scenario-status">
      {status}
    </Badge>
  );
}

function ExpandButton({ expanded, name, onToggle }: { expanded: boolean; name: string; onToggle(): void }) {
  return (
    <ActionIcon variant="subtle" color="gray" size="sm" aria-expanded={expanded} aria-label={`${expanded ? 'Hide' : 'Show'} details of ${name}`} onClick={onToggle}>
      {expanded ? <IconChevronDown size={16} /> : <IconChevronRight size={16} />}
    </ActionIcon>
  );
}

function Details({ scenario }: { scenario: Scenario }) {
  const formats = useDateFormats();
  const lines = scenarioSummary(scenario, formats);
  const failed = statusOf(scenario) === 'Failed' && scenario.last_error;
  const lastRun = failed ? (
    <Text size="sm" c="red">
      {datesInText(scenario.last_error ?? '', formats)}
    </Text>
  ) : scenario.last_run_at ? (
    <Text size="sm">{[localDateTime(scenario.last_run_at, formats), scenario.last_run_summary].filter(Boolean).join(' \u00b7 ')}</Text>
  ) : (
    <Text size="sm" c="dimmed">
      Not run yet
    </Text>
  );
  return (
    <dl className="scenario-details">
      {scenario.description && (
        <>
          <dt>Description</dt>
          <dd>{scenario.description}</dd>
        </>
      )}
      <dt>Changes</dt>
      <dd>
        {lines.length > 0 ? (
          lines.map((line) => (
            <Text key={line} size="sm">
              {line}
            </Text>
          ))
        ) : (
          <Text size="sm" c="dimmed">
            Nothing
          </Text>
        )}
      </dd>
      <dt>Last run</dt>
      <dd>{lastRun}</dd>
      {scenario.last_run_inputs && scenario.last_run_inputs.length > 0 && (
        <>
          <dt>Files changed</dt>
          <dd>
            <Text size="sm">{scenario.last_run_inputs.join(', ')}</Text>
          </dd>
        </>
      )}
    </dl>
  );
}

interface RowProps {
  scenario: Scenario;
  selected: boolean;
  onSelect(on: boolean): void;
  onEdit(): void;
  onDuplicate(): void;
  onDelete(): void;
}

function ScenarioRow({ scenario, selected, onSelect, onEdit, onDuplicate, onDelete }: RowProps) {
  const formats = useDateFormats();
  const [expanded, setExpanded] = useState(false);
  const kind = kindOf(scenario);
  const headline = summaryHeadline(scenarioSummary(scenario, formats));
  return (
    <div className="scenario-row" role="listitem" data-testid="scenario-row" aria-label={scenario.name} data-selected={selected || undefined}>
      <div className="scenario-row-line">
        <Checkbox aria-label={`Select ${scenario.name}`} checked={selected} onChange={(e) => onSelect(e.currentTarget.checked)} />
        <ExpandButton expanded={expanded} name={scenario.name} onToggle={() => setExpanded((v) => !v)} />
        <div className="scenario-row-main">
          <Group gap={8} wrap="nowrap">
            <Text fw={600} size="sm" className="scenario-text">
              {scenario.name}
            </Text>
            <Badge size="xs" variant="outline" color="gray" radius="sm" className="scenario-kind">
              {kindLabel(kind)}
            </Badge>
          </Group>
          <Text size="xs" c="dimmed" className="scenario-text" data-testid="scenario-summary">
            {headline}
          </Text>
        </div>
        <Text size="xs" c="dimmed" className="scenario-row-time">
          {scenario.last_run_at ? localDateTime(scenario.last_run_at, formats) : ''}
        </Text>
        <StatusBadge scenario={scenario} />
        <Group gap={4} wrap="nowrap" className="scenario-row-actions">
          {EDITABLE_KINDS.includes(kind) && (
            <Button size="compact-xs" variant="subtle" onClick={onEdit} aria-label={`Edit ${scenario.name}`}>
              Edit
            </Button>
          )}
          <Button size="compact-xs" variant="subtle" onClick={onDuplicate} aria-label={`Duplicate ${scenario.name}`}>
            Duplicate
          </Button>
          <Button size="compact-xs" variant="subtle" color="red" onClick={onDelete} aria-label={`Delete ${scenario.name}`}>
            Delete
          </Button>
        </Group>
      </div>
      {expanded && <Details scenario={scenario} />}
    </div>
  );
}

interface GroupRowProps {
  group: ScenarioGroup;
  members: Scenario[];
  selection: Set<string>;
  onSelect(ids: string[], on: boolean): void;
  onSurface(): void;
  onDelete(): void;
}

function GroupRow({ group, members, selection, onSelect, onSurface, onDelete }: GroupRowProps) {
  const [expanded, setExpanded] = useState(false);
  const ids = members.map((m) => m.id);
  const picked = ids.filter((id) => selection.has(id)).length;
  return (
    <div className="scenario-row scenario-group" role="listitem" data-testid="scenario-group" aria-label={group.name}>
      <div className="scenario-row-line">
        <Checkbox
          aria-label={`Select all of ${group.name}`}
          checked={picked === ids.length}
          indeterminate={picked > 0 && picked < ids.length}
          onChange={(e) => onSelect(ids, e.currentTarget.checked)}
        />
        <ExpandButton expanded={expanded} name={group.name} onToggle={() => setExpanded((v) => !v)} />
        <div className="scenario-row-main">
          <Text fw={600} size="sm" className="scenario-text">
            {group.name}
          </Text>
          <Text size="xs" c="dimmed" className="scenario-text" data-testid="group-line">
            {groupLine(group, members)}
          </Text>
        </div>
        <Group gap={4} wrap="nowrap" className="scenario-row-actions">
          {group.kind === 'stress' && (
            <Button size="compact-xs" variant="subtle" onClick={onSurface} aria-label={`Surface of ${group.name}`}>
              Surface
            </Button>
          )}
          <Button size="compact-xs" variant="subtle" color="red" onClick={onDelete}>
            Delete {group.kind === 'stress' ? 'stress test' : 'ensemble'}
          </Button>
        </Group>
      </div>
      {expanded && (
        <div className="scenario-members" role="list" aria-label={`Members of ${group.name}`}>
          {members.map((m) => (
            <div key={m.id} className="scenario-member" role="listitem">
              <Checkbox size="xs" aria-label={`Select ${m.name}`} checked={selection.has(m.id)} onChange={(e) => onSelect([m.id], e.currentTarget.checked)} />
              <Text size="sm" className="scenario-row-main scenario-text">
                {memberTitle(m.name)}
              </Text>
              <StatusBadge scenario={m} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function Header({ count, children }: { count: number; children: ReactNode }) {
  return (
    <Group justify="space-between" align="flex-start" wrap="nowrap" className="scenario-head">
      <div>
        <Title order={2} size="h3">
          Scenarios
        </Title>
        <Text size="sm" c="dimmed" data-testid="scenario-count">
          {count === 0 ? 'Variations of the model to run and compare with the baseline.' : `${plural(count, 'scenario')}. Select some to compare, run, combine or delete them.`}
        </Text>
      </div>
      <Group gap="xs" wrap="nowrap">
        {children}
      </Group>
    </Group>
  );
}

export interface ScenarioListProps {
  projectId: string;
  /** Hands the selection to the comparison view. */
  onCompare(ids: string[]): void;
  /** Opens the stress-test view of one stress group. */
  onSurface(group: string): void;
  /** The list's selection each time it changes to a non-empty one, for the views below (the New-batch form). */
  onSelectionChange?(ids: string[]): void;
}

export function ScenarioList({ projectId, onCompare, onSurface, onSelectionChange }: ScenarioListProps) {
  const client = useQueryClient();
  const notify = useNotify();
  const confirm = useConfirm();
  const scenarios = useScenarios(projectId);
  const unreadable = useUnreadableScenarios(projectId).data ?? [];
  const [filter, setFilter] = useState<Kind | 'all'>('all');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [builder, setBuilder] = useState<{ scenario: Scenario | null } | null>(null);
  const [combining, setCombining] = useState<Scenario[] | null>(null);
  const [busy, setBusy] = useState(false);

  const all = useMemo(() => scenarios.data ?? [], [scenarios.data]);
  const kinds = useMemo(() => KIND_LABELS.filter(([k]) => all.some((s) => kindOf(s) === k)), [all]);
  const shown = filter === 'all' || !kinds.some(([k]) => k === filter) ? all : all.filter((s) => kindOf(s) === filter);
  const entries = useMemo(() => listEntries(shown), [shown]);
  // Only scenarios still listed count as selected.
  const selection = useMemo(() => new Set(all.filter((s) => selected.has(s.id)).map((s) => s.id)), [all, selected]);
  const selectedScenarios = all.filter((s) => selection.has(s.id));
  const selectionKey = [...selection].join(',');
  const handOver = useRef(onSelectionChange);
  handOver.current = onSelectionChange;
  useEffect(() => {
    if (selectionKey !== '') handOver.current?.(selectionKey.split(','));
  }, [selectionKey]);

  const select = (ids: string[], on: boolean) =>
    setSelected((prev) => {
      const next = new Set(prev);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      return next;
    });
  const reload = () => refreshScenarios(client, projectId);

  const duplicate = useDuplicateScenario(projectId);
  const deleteStressTest = useDeleteStressTest(projectId);
  const runBatch = useRunBatch(projectId);

  // Once the deleted rows are gone, the focus goes to the list rather than the page body.
  const listRef = useRef<HTMLDivElement>(null);
  const listFocus = () => listRef.current?.querySelector<HTMLElement>('input[type="checkbox"]') ?? listRef.current;
  const afterDelete = (opener: Element | null) => focusWhenRemoved(opener, listFocus);

  const deleteScenarios = async (targets: Scenario[], what: string) => {
    const opener = document.activeElement;
    const ok = await confirm({
      title: `Delete ${what}?`,
      description: 'Their definitions and run outputs are deleted. The project itself isn\u2019t changed.',
      confirmLabel: 'Delete',
      destructive: true,
    });
    if (!ok) return;
    afterDelete(opener);
    setBusy(true);
    const deleted: string[] = [];
    const errors: string[] = [];
    for (const s of targets) {
      try {
        await scenariosApi.delete(s.id);
        deleted.push(s.id);
      } catch (error) {
        errors.push(errorMessage(error));
      }
    }
    if (errors.length > 0) notify.error(`${errors.length} not deleted`, errors[0]);
    else notify.success(deleted.length === 1 ? 'Scenario deleted' : `${deleted.length} scenarios deleted`);
    select(deleted, false);
    setBusy(false);
    await reload();
  };

  const askDeleteStressTest = (group: ScenarioGroup, members: Scenario[]) =>
    deleteStressTest.ask({
      group: group.id,
      name: group.name,
      runs: members.length,
      focusAfter: listFocus,
      onDeleted: () =>
        select(
          members.map((m) => m.id),
          false,
        ),
    });

  const run = (targets: Scenario[]) => {
    const name = targets.length === 1 ? (targets[0]?.name ?? '') : `${targets.length} scenarios`;
    runBatch.mutate({ name, scenario_ids: targets.map((s) => s.id), max_concurrent: 2 });
  };

  const openNew = () => setBuilder({ scenario: null });
  const actions = (
    <>
      <Button variant="default" size="xs" leftSection={<IconRefresh size={14} />} onClick={() => void scenarios.refetch()} loading={scenarios.isFetching && !scenarios.isPending}>
        Refresh
      </Button>
      <Menu position="bottom-end" withinPortal>
        <Menu.Target>
          <Button size="xs" leftSection={<IconPlus size={14} />} rightSection={<IconChevronDown size={14} />}>
            New or run
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          <Menu.Item onClick={openNew}>New scenario…</Menu.Item>
          <Menu.Item disabled={selectedScenarios.length === 0} onClick={() => run(selectedScenarios)}>
            Run the selection
          </Menu.Item>
        </Menu.Dropdown>
      </Menu>
    </>
  );

  let body: ReactNode;
  if (scenarios.isPending) {
    body = (
      <Group justify="center" py={48} gap="sm">
        <Loader size="sm" />
        <Text c="dimmed">Loading scenarios…</Text>
      </Group>
    );
  } else if (scenarios.isError) {
    body = (
      <LoadErrorAlert title="Could not load the scenarios" error={scenarios.error} onRetry={() => void scenarios.refetch()} />
    );
  } else if (all.length === 0 && unreadable.length === 0) {
    body = (
      <Stack align="center" gap={6} py={48} data-testid="scenarios-empty">
        <ThemeIcon size={44} radius="xl" variant="light">
          <IconLayersSubtract size={22} />
        </ThemeIcon>
        <Text fw={600}>No scenarios yet</Text>
        <Text size="sm" c="dimmed" ta="center" maw={420}>
          Define model variations (climate, land use, parameters) and run them from the Run menu.
        </Text>
        <Button mt="xs" onClick={openNew}>
          Set up scenarios
        </Button>
      </Stack>
    );
  } else {
    body = (
      <Stack gap="sm">
        {kinds.length > 1 && (
          <Group gap={6} role="group" aria-label="Show scenarios of one kind">
            {[['all', 'All'] as const, ...kinds].map(([k, label]) => (
              <Button key={k} size="compact-sm" radius="xl" variant={filter === k ? 'filled' : 'default'} aria-pressed={filter === k} onClick={() => setFilter(k)}>
                {label}
              </Button>
            ))}
          </Group>
        )}
        {selection.size > 0 && (
          <Group className="scenario-selection" justify="space-between" wrap="nowrap" data-testid="selection-bar" role="toolbar" aria-label="Selected scenarios">
            <Text size="sm" fw={600}>
              {selection.size} selected
            </Text>
            <Group gap={6} wrap="nowrap">
              <Button size="compact-sm" variant="default" onClick={() => onCompare([...selection])}>
                Compare
              </Button>
              <Button size="compact-sm" variant="default" onClick={() => void run(selectedScenarios)}>
                Run
              </Button>
              <Tooltip label="Select two or more to combine their changes." disabled={selection.size >= 2}>
                <Button size="compact-sm" variant="default" data-disabled={selection.size < 2 || undefined} aria-disabled={selection.size < 2} onClick={() => selection.size >= 2 && setCombining(selectedScenarios)}>
                  Combine
                </Button>
              </Tooltip>
              <Button size="compact-sm" variant="light" color="red" loading={busy} onClick={() => void deleteScenarios(selectedScenarios, selectedScenarios.length === 1 ? quoted(selectedScenarios[0]!.name) : plural(selectedScenarios.length, 'scenario'))}>
                Delete
              </Button>
              <Tooltip label="Clear the selection">
                <ActionIcon variant="subtle" color="gray" aria-label="Clear the selection" onClick={() => setSelected(new Set())}>
                  <IconX size={16} />
                </ActionIcon>
              </Tooltip>
            </Group>
          </Group>
        )}
        <div ref={listRef} className="scenario-list" role="list" aria-label="Scenarios">
          {entries.map((entry) =>
            entry.kind === 'scenario' ? (
              <ScenarioRow
                key={entry.scenario.id}
                scenario={entry.scenario}
                selected={selection.has(entry.scenario.id)}
                onSelect={(on) => select([entry.scenario.id], on)}
                onEdit={() => setBuilder({ scenario: entry.scenario })}
                onDuplicate={() => duplicate.mutate(entry.scenario)}
                onDelete={() => void deleteScenarios([entry.scenario], quoted(entry.scenario.name))}
              />
            ) : (
              <GroupRow
                key={`${entry.group.kind}:${entry.group.id}`}
                group={entry.group}
                members={entry.members}
                selection={selection}
                onSelect={select}
                onSurface={() => onSurface(entry.group.id)}
                onDelete={() =>
                  void (entry.group.kind === 'stress'
                    ? askDeleteStressTest(entry.group, entry.members)
                    : deleteScenarios(entry.members, `the ensemble ${quoted(entry.group.name)} (${entry.members.length} members)`))
                }
              />
            ),
          )}
          {unreadable.map((u) => (
            <UnreadableEntry key={u.id} name={u.name} error={u.error} what="scenario" className="scenario-row" />
          ))}
        </div>
      </Stack>
    );
  }

  return (
    <section className="scenario-panel" aria-label="Scenarios" data-testid="scenario-list">
      <Header count={all.length}>{actions}</Header>
      {body}
      <ScenarioBuilder
        projectId={projectId}
        opened={builder !== null}
        scenario={builder?.scenario ?? null}
        onClose={() => setBuilder(null)}
        onCreated={(answer) => {
          // A new group is selected, ready to run as a batch.
          if (answer.ensemble_member_ids && answer.ensemble_member_ids.length > 1) setSelected(new Set(answer.ensemble_member_ids));
        }}
      />
      <CombineDialog
        projectId={projectId}
        scenarios={combining}
        onClose={() => setCombining(null)}
        onCombined={(answer) => {
          setCombining(null);
          setSelected(new Set([answer.id]));
        }}
      />
    </section>
  );
}
