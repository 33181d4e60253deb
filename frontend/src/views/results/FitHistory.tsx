// How the fit changed across recent runs: KGE, its change and the parameters changed, each
// row opening onto the KGE of every pair and the full parameter snapshot.
import { ActionIcon, Alert, Collapse, Table, Text } from '@mantine/core';
import { IconAlertTriangle, IconChevronDown, IconChevronRight } from '@tabler/icons-react';
import { Fragment, useState } from 'react';

import type { ParameterChange, RunHistoryEntry } from '../../api/results';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { formatScore, isFiniteNumber, shortDateTime, subbasinName } from './texts';

const value = (v: unknown) => (isFiniteNumber(v) ? String(Number(v.toPrecision(6))) : String(v ?? '—'));

/** " in params/snow.rvp" for a value read from a file the main .rvp redirects to. */
const inFile = (file: string | undefined) => (file ? ` in ${file}` : '');

/** "RAIN_CORR (HRU_ALL) 1.0→1.2", naming the file for a value of a redirected .rvp. */
export function changeText(change: ParameterChange): string {
  const name = change.class_name ? `${change.name ?? change.key ?? ''} (${change.class_name})` : (change.name ?? change.key ?? '');
  return `${name} ${value(change.from_value)}→${value(change.to_value)}${inFile(change.file)}`;
}

/** Up to three changes, then "+{n} more"; "No changes" without any. */
export function changesSummary(changes: readonly ParameterChange[] | undefined): string {
  const list = changes ?? [];
  if (list.length === 0) return 'No changes';
  const shown = list.slice(0, 3).map(changeText).join(', ');
  return list.length > 3 ? `${shown} +${list.length - 3} more` : shown;
}

/** The gauge a run's KGE scores, by the name the fit table gives it; "—" when the run did not say. */
export function historyGauge(gauge: string | null | undefined, names: ReadonlyMap<string, string>): string {
  if (!gauge) return '—';
  return names.get(gauge) ?? subbasinName({ subbasin_id: gauge });
}

function RunDetails({ run, names }: { run: RunHistoryEntry; names: ReadonlyMap<string, string> }) {
  return (
    <div className="fit-history-details">
      {(run.pair_kge ?? []).map((p) => (
        <Text key={p.pair_id} size="xs">
          {`${p.subbasin_name || historyGauge(p.subbasin_id, names)}: KGE ${formatScore(p.kge ?? undefined)}`}
        </Text>
      ))}
      {(run.changed?.length ?? 0) > 3 && (
        <Text size="xs" mt={4}>
          {run.changed!.map(changeText).join(', ')}
        </Text>
      )}
      {(run.parameters?.length ?? 0) > 0 && (
        <Text size="xs" c="dimmed" mt={4}>
          {`Full snapshot (${run.parameters!.length}): `}
          {run.parameters!.map((p) => `${p.name ?? p.key}${p.class_name ? ` (${p.class_name})` : ''} ${value(p.value)}${inFile(p.file)}`).join(', ')}
        </Text>
      )}
    </div>
  );
}

/** The history answer's warning: the stored runs could not be read, so some may be missing. */
function HistoryWarning({ warning }: { warning?: string }) {
  if (!warning) return null;
  return (
    <Alert color="orange" variant="light" mb="sm" icon={<IconAlertTriangle size={16} />} data-testid="fit-history-warning">
      <Text size="sm">{warning}</Text>
    </Alert>
  );
}

/** `names` gives each gauge's subbasin id the name the fit table shows; `warning` is the history answer's. */
export function FitHistory({ runs, names = new Map(), warning }: { runs: readonly RunHistoryEntry[]; names?: ReadonlyMap<string, string>; warning?: string }) {
  const formats = useDateFormats();
  const [open, setOpen] = useState<string | null>(null);
  if (runs.length === 0) {
    return (
      <>
        <HistoryWarning warning={warning} />
        <Text size="sm" c="dimmed">
          No completed runs to compare yet.
        </Text>
      </>
    );
  }
  return (
    <>
    <HistoryWarning warning={warning} />
    <Table fz="xs" withTableBorder data-testid="fit-history">
      <Table.Thead>
        <Table.Tr>
          <Table.Th w={28} />
          <Table.Th>When</Table.Th>
          <Table.Th>Gauge</Table.Th>
          <Table.Th>KGE</Table.Th>
          <Table.Th>ΔKGE</Table.Th>
          <Table.Th>Changed</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {runs.map((run) => {
          const expandable = (run.changed?.length ?? 0) > 3 || (run.parameters?.length ?? 0) > 0;
          const isOpen = open === run.execution_id;
          const delta = run.delta_kge;
          return (
            <Fragment key={run.execution_id}>
              <Table.Tr>
                <Table.Td>
                  {expandable && (
                    <ActionIcon size="xs" variant="subtle" aria-label={isOpen ? 'Hide details' : 'Show details'} onClick={() => setOpen(isOpen ? null : run.execution_id)}>
                      {isOpen ? <IconChevronDown size={12} /> : <IconChevronRight size={12} />}
                    </ActionIcon>
                  )}
                </Table.Td>
                <Table.Td>
                  {shortDateTime(run.completed_at, formats)}
                  {run.record_error && (
                    <Text size="xs" c="orange" style={{ overflowWrap: 'anywhere' }} data-testid="history-record-error">
                      {run.record_error}
                    </Text>
                  )}
                </Table.Td>
                <Table.Td data-testid="history-gauge">{historyGauge(run.gauge, names)}</Table.Td>
                <Table.Td ff="monospace">{formatScore(run.kge ?? undefined)}</Table.Td>
                <Table.Td ff="monospace" c={isFiniteNumber(delta) ? (delta > 0 ? 'teal' : delta < 0 ? 'red' : undefined) : undefined}>
                  {isFiniteNumber(delta) ? `${delta > 0 ? '+' : ''}${delta.toFixed(3)}` : '—'}
                </Table.Td>
                <Table.Td>{changesSummary(run.changed)}</Table.Td>
              </Table.Tr>
              {expandable && (
                <Table.Tr>
                  <Table.Td colSpan={6} p={0} style={{ borderTop: 'none' }}>
                    <Collapse expanded={isOpen}>
                      <RunDetails run={run} names={names} />
                    </Collapse>
                  </Table.Td>
                </Table.Tr>
              )}
            </Fragment>
          );
        })}
      </Table.Tbody>
    </Table>
    </>
  );
}
