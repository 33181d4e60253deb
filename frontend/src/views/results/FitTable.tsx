// The pair table of the Fit view: every observed/simulated pair with its scores, and the
// choice of the simulated column for each observed series.
import { Badge, Group, Select, Table, Text } from '@mantine/core';
import { useMutation, useQueryClient } from '@tanstack/react-query';

import { errorMessage } from '../../api/client';
import { type MetricsAnswer, type PairMetrics, resultsApi } from '../../api/results';
import { useNotify } from '../../app/contexts/notify';
import { resultKeys } from './queries';
import { useResultsPage } from './ResultsContext';
import { formatPercent, formatScore, fromRaven, isFiniteNumber, metricValue, observedFileApart, optionLabel, scoreDays, subbasinName } from './texts';

const SCORE_COLUMNS = [
  { key: 'NSE', label: 'NSE', format: formatScore },
  { key: 'KGE', label: 'KGE', format: formatScore },
  { key: 'PBIAS', label: 'PBIAS', format: formatPercent },
  { key: 'R2', label: 'R2', format: formatScore },
  { key: 'RMSE', label: 'RMSE', format: formatScore },
  { key: 'PEAK_ERROR', label: 'Peak', format: formatPercent },
  { key: 'VOLUME_ERROR', label: 'Vol', format: formatPercent },
] as const;

const LOG_NSE = { key: 'LOG_NSE', label: 'LOG_NSE', format: formatScore } as const;

/** Whether an unpaired observation needs a column chosen (rather than having too few values). */
export const needsChoice = (reason: string) => !reason.toLowerCase().includes('fewer than 2');

/** Sends a pair's simulated column; the answer is the period's metrics after the change. */
export function usePairChoice() {
  const { projectId, state, periods } = useResultsPage();
  const client = useQueryClient();
  const notify = useNotify();
  const hasPeriods = periods.length > 0;
  return useMutation({
    mutationFn: (body: { pair_id: string; simulated_column: string | null }) =>
      resultsApi.updatePairOverride(projectId, body, hasPeriods && state.period !== 'all' ? state.period : undefined),
    onSuccess: (answer) => {
      client.setQueryData(resultKeys.metrics(projectId, state.period, hasPeriods), answer);
      void client.invalidateQueries({ queryKey: resultKeys.allMetrics(projectId), predicate: (q) => q.queryKey[2] !== state.period });
      void client.invalidateQueries({ queryKey: resultKeys.allMonthlyBias(projectId) });
    },
    onError: (error) => notify.error('Could not change the pair', errorMessage(error)),
  });
}

function SimulatedCell({ pair, options, sending, onChoose }: { pair: PairMetrics; options: readonly string[]; sending: boolean; onChoose(column: string | null): void }) {
  return (
    <Group gap={4} wrap="nowrap">
      <Select
        size="xs"
        w={150}
        placeholder="Select…"
        aria-label={`Simulated column for ${pair.observed_label ?? pair.pair_id}`}
        data={options.map((o) => ({ value: o, label: optionLabel(o) }))}
        value={typeof pair.simulated_column === 'string' ? pair.simulated_column : null}
        disabled={sending}
        onChange={(v) => onChoose(v)}
        comboboxProps={{ withinPortal: true }}
      />
      {pair.pairing_source === 'override' && (
        <Badge size="xs" variant="light">
          Manual
        </Badge>
      )}
    </Group>
  );
}

const RAVEN_SCORE = "Raven's own score, as printed in its Diagnostics.csv";
const SOURCES_NOTE = "Scores marked R are Raven's own, as printed in its Diagnostics.csv; the others are computed from the hydrograph file.";

function ScoreCell({ pair, column, stepMinutes }: { pair: PairMetrics; column: { key: string; format(v: number | undefined): string }; stepMinutes: number | null | undefined }) {
  const days = scoreDays(pair.metrics, column.key, pair.aligned_count, stepMinutes);
  const raven = fromRaven(pair.metrics, column.key);
  return (
    <Table.Td ff="monospace" title={raven ? RAVEN_SCORE : days?.title} data-raven={raven || undefined} className="fit-score" style={{ whiteSpace: 'nowrap' }}>
      {column.format(metricValue(pair.metrics, column.key))}
      {/* Under the number, so that the column stays as narrow as its scores. */}
      {days && <Text fz="xs" c="dimmed" data-testid={`days-${column.key}`}>{days.note}</Text>}
    </Table.Td>
  );
}

function ObservedFile({ file }: { file: string | undefined }) {
  if (!file) return null;
  return (
    <Text fz="xs" c="dimmed" data-testid="observed-file">
      {file}
    </Text>
  );
}

export function FitTable({ metrics }: { metrics: MetricsAnswer }) {
  const choose = usePairChoice();
  const pairs = metrics.pair_metrics ?? [];
  const options = metrics.simulated_options ?? [];
  const columns = pairs.some((p) => isFiniteNumber(metricValue(p.metrics, 'LOG_NSE'))) ? [...SCORE_COLUMNS, LOG_NSE] : SCORE_COLUMNS;
  const unpaired = metrics.unpaired_observations ?? [];
  const toChoose = unpaired.filter((u) => needsChoice(u.reason));
  const listed = unpaired.filter((u) => !needsChoice(u.reason));
  const sendingFor = choose.isPending ? choose.variables?.pair_id : undefined;

  if (pairs.length === 0 && unpaired.length === 0) {
    return (
      <Text size="sm" c="dimmed" data-testid="fit-message">
        {metrics.message ?? 'No paired observed and simulated values yet.'}
      </Text>
    );
  }
  return (
    <>
      {pairs.length > 0 ? (
        <Table.ScrollContainer minWidth={720}>
          <Table striped withTableBorder fz="xs" horizontalSpacing={6} data-testid="fit-table">
            <Table.Thead>
              <Table.Tr>
                <Table.Th>Subbasin</Table.Th>
                <Table.Th>Observed</Table.Th>
                <Table.Th>Simulated</Table.Th>
                {columns.map((c) => (
                  <Table.Th key={c.key}>{c.label}</Table.Th>
                ))}
                <Table.Th style={{ whiteSpace: 'nowrap', minWidth: 56 }}>n</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {pairs.map((pair) => (
                <Table.Tr key={pair.pair_id} data-testid={`pair-${pair.pair_id}`}>
                  <Table.Td>{subbasinName(pair)}</Table.Td>
                  <Table.Td>
                    {optionLabel(String(pair.observed_label ?? '—'))}
                    <ObservedFile file={observedFileApart(pair, pairs)} />
                  </Table.Td>
                  <Table.Td>
                    <SimulatedCell pair={pair} options={options} sending={sendingFor === pair.pair_id} onChoose={(column) => choose.mutate({ pair_id: pair.pair_id, simulated_column: column })} />
                  </Table.Td>
                  {columns.map((c) => (
                    <ScoreCell key={c.key} pair={pair} column={c} stepMinutes={metrics.step_minutes} />
                  ))}
                  <Table.Td ff="monospace">{pair.aligned_count}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      ) : (
        metrics.message && (
          <Text size="sm" c="dimmed" data-testid="fit-message">
            {metrics.message}
          </Text>
        )
      )}
      {pairs.some((p) => columns.some((c) => fromRaven(p.metrics, c.key))) && (
        <Text size="xs" c="dimmed" mt={4} data-testid="fit-sources">
          {SOURCES_NOTE}
        </Text>
      )}
      {toChoose.length > 0 && (
        <Table striped withTableBorder fz="xs" mt="md" data-testid="unmatched-table">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Unmatched observed</Table.Th>
              <Table.Th>Assign simulated</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {toChoose.map((u) => (
              <Table.Tr key={u.pair_id}>
                <Table.Td>{u.label}</Table.Td>
                <Table.Td>
                  <Select
                    size="xs"
                    w={220}
                    placeholder="Select…"
                    aria-label={`Simulated column for ${u.label}`}
                    data={options.map((o) => ({ value: o, label: optionLabel(o) }))}
                    value={null}
                    disabled={sendingFor === u.pair_id}
                    onChange={(v) => v && choose.mutate({ pair_id: u.pair_id, simulated_column: v })}
                  />
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      )}
      {listed.length > 0 && (
        <Text size="xs" c="dimmed" mt="sm">
          {listed.map((u) => `${u.label} (${u.reason})`).join(' · ')}
        </Text>
      )}
    </>
  );
}
