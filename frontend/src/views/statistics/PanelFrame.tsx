// The frame every analysis panel shares: its options, the error box, the hint and run
// button, the loading placeholder and the results section with its downloads.
import { Alert, Badge, Button, Group, Loader, Paper, Stack, Table, Text, Title } from '@mantine/core';
import { IconDownload } from '@tabler/icons-react';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { useAnalysedSeries } from './analysedSeries';
import { downloadAnswer } from './exportAnswer';
import { formatFigure, resultRows } from './format';

export interface RunState<Answer = unknown> {
  loading: boolean;
  error: string | null;
  answer: Answer | undefined;
}

/**
 * One panel's loading flag, error and last answer. A run clears the error and the old
 * answer; only the latest run's outcome is kept.
 */
export function useAnalysisRun<Answer = unknown>(fallback: string) {
  const [state, setState] = useState<RunState<Answer>>({ loading: false, error: null, answer: undefined });
  const latest = useRef(0);
  const run = useCallback(
    async (problem: string | null, request: () => Promise<Answer>) => {
      const ticket = ++latest.current;
      if (problem) {
        setState({ loading: false, error: problem, answer: undefined });
        return;
      }
      setState({ loading: true, error: null, answer: undefined });
      try {
        const answer = await request();
        if (ticket === latest.current) setState({ loading: false, error: null, answer });
      } catch (error) {
        if (ticket === latest.current) setState({ loading: false, error: errorMessage(error, fallback), answer: undefined });
      }
    },
    [fallback],
  );
  const reset = useCallback(() => {
    latest.current += 1;
    setState({ loading: false, error: null, answer: undefined });
  }, []);
  return { ...state, run, reset };
}

/** Runs once, as soon as it can, when the address asks for it and nothing was answered yet. */
export function useAutoRun(enabled: boolean, canRun: boolean, state: RunState, start: () => void): void {
  const done = useRef(false);
  useEffect(() => {
    if (!enabled || done.current || !canRun || state.loading || state.answer !== undefined) return;
    done.current = true;
    start();
  });
}

export interface PanelResult {
  title: string;
  badge?: string | undefined;
  exportName: string;
  answer: unknown;
  description?: ReactNode;
  body: ReactNode;
}

export interface PanelFrameProps {
  options?: ReactNode;
  /** The panel's run: its error and loading flag are the frame's. */
  run: Pick<RunState, 'error' | 'loading'>;
  /** An error of the panel's own, shown where the run has none. */
  error?: string | null;
  /** The run hint while the panel cannot run and shows no error. */
  runHint: string;
  summary?: ReactNode;
  canRun: boolean;
  onRun(): void;
  /** Buttons placed before "Analyze". */
  actions?: ReactNode;
  result?: PanelResult | undefined;
}

export function PanelFrame({ options, run, error: ownError, runHint, summary, canRun, onRun, actions, result }: PanelFrameProps) {
  const { loading } = run;
  const error = run.error ?? ownError ?? null;
  const hint = !canRun && !error ? runHint : summary;
  return (
    <Stack gap="md" className="statistics-panel">
      {options && (
        <Paper withBorder p="md" radius="md" component="section" aria-label="Options">
          <Text size="xs" fw={700} tt="uppercase" c="dimmed" mb="sm">
            Options
          </Text>
          {options}
        </Paper>
      )}
      {error && (
        <Alert color="red" title="Analysis failed" data-testid="analysis-error">
          {error}
        </Alert>
      )}
      <Group justify="space-between" wrap="nowrap" gap="md">
        <Text size="sm" c="dimmed" data-testid="panel-hint">
          {hint}
        </Text>
        <Group gap="xs" wrap="nowrap">
          {actions}
          <Button onClick={onRun} disabled={!canRun || loading} loading={loading}>
            Analyze
          </Button>
        </Group>
      </Group>
      {loading && result === undefined && (
        <Group justify="center" py="xl" data-testid="analysis-loading">
          <Loader size="sm" />
          <Text size="sm" c="dimmed">
            Analyzing…
          </Text>
        </Group>
      )}
      {result && <ResultSection result={result} />}
    </Stack>
  );
}

function ResultSection({ result }: { result: PanelResult }) {
  const series = useAnalysedSeries();
  return (
    <Paper withBorder p="md" radius="md" component="section" aria-label={result.title} data-testid="analysis-results">
      <Group justify="space-between" mb="xs" wrap="nowrap">
        <Group gap="xs">
          <Title order={3} size="h4">
            {result.title}
          </Title>
          {result.badge && <Badge variant="light">{result.badge}</Badge>}
        </Group>
        <Group gap={6}>
          {(['json', 'csv'] as const).map((format) => (
            <Button
              key={format}
              size="xs"
              variant="default"
              leftSection={<IconDownload size={14} />}
              onClick={() => downloadAnswer(result.answer, result.exportName, format, series)}
            >
              {format.toUpperCase()}
            </Button>
          ))}
        </Group>
      </Group>
      {series && (
        <Text size="sm" mb="xs" data-testid="analysed-series">
          Series analysed: <strong>{series}</strong>
        </Text>
      )}
      {result.description && (
        <Text size="sm" c="dimmed" mb="sm">
          {result.description}
        </Text>
      )}
      <Stack gap="lg">{result.body}</Stack>
    </Paper>
  );
}

/** The generic list of an answer's top-level values. */
export function ResultList({ answer, exclude, title }: { answer: unknown; exclude?: readonly string[]; title?: string }) {
  const rows = resultRows(answer, exclude);
  if (rows.length === 0) return null;
  return (
    <div>
      {title && <SubTitle>{title}</SubTitle>}
      <Table striped withTableBorder fz="sm" className="result-list">
        <Table.Tbody>
          {rows.map((row) => (
            <Table.Tr key={row.key}>
              <Table.Th w="40%" fw={500}>
                {row.label}
              </Table.Th>
              <Table.Td>{row.value}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </div>
  );
}

export function SubTitle({ children, description }: { children: ReactNode; description?: ReactNode }) {
  return (
    <div className="result-subtitle">
      <Text fw={600} size="sm">
        {children}
      </Text>
      {description && (
        <Text size="xs" c="dimmed">
          {description}
        </Text>
      )}
    </div>
  );
}

/** Named figures in a row of cards. */
export function Figures({ items, format = formatFigure }: { items: { label: string; value: unknown }[]; format?: (value: unknown) => string }) {
  return (
    <div className="statistics-figures">
      {items.map((item) => (
        <div key={item.label} className="statistics-figure" data-testid="figure">
          <Text size="xs" c="dimmed">
            {item.label}
          </Text>
          <Text fw={600} ff="monospace">
            {format(item.value)}
          </Text>
        </div>
      ))}
    </div>
  );
}
