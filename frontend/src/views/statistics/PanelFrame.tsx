// The frame every analysis panel shares: its options, the error box, the hint and run
// button, the loading placeholder and the results section with its downloads.
import { Alert, Badge, Button, Group, Loader, Paper, Stack, Table, Text, Title } from '@mantine/core';
import { IconDownload } from '@tabler/icons-react';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { LabelText } from '../../components/LabelText';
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

export interface PanelRunOptions<Answer> {
  /** The error of a failed run that says nothing of its own. */
  fallback: string;
  canRun: boolean;
  /** The hint while the panel cannot run. */
  runHint: string;
  /** What stops a run the button starts; the run hint while the panel cannot run, unless given. */
  problem?: string | null;
  /** Run once as soon as the panel can. */
  autoRun: boolean;
  request(): Promise<Answer>;
}

/** A panel's run as its frame shows it: the run's state, whether it can run and how, and its results section. */
export interface PanelRun<Answer> extends RunState<Answer> {
  canRun: boolean;
  runHint: string;
  analyze(): void;
  reset(): void;
  /** The results section of the answer, once there is one. */
  result(parts: (answer: Answer) => Omit<PanelResult, 'answer'> | undefined): PanelResult | undefined;
}

/** The run of an analysis panel: its state, the run the button and the address start, and its results section. */
export function usePanelRun<Answer>({ fallback, canRun, runHint, problem, autoRun, request }: PanelRunOptions<Answer>): PanelRun<Answer> {
  const run = useAnalysisRun<Answer>(fallback);
  const analyze = () => void run.run(problem !== undefined ? problem : canRun ? null : runHint, request);
  useAutoRun(autoRun, canRun, run, analyze);
  const result = (parts: (answer: Answer) => Omit<PanelResult, 'answer'> | undefined) => {
    const shown = run.answer === undefined ? undefined : parts(run.answer);
    return shown && { ...shown, answer: run.answer };
  };
  return { ...run, canRun, runHint, analyze, result };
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
  /** The panel's run: its state, hint and button, and the error box's first error. */
  panel: Pick<PanelRun<unknown>, 'error' | 'loading' | 'canRun' | 'runHint' | 'analyze'>;
  options?: ReactNode;
  /** An error of the panel's own, shown where the run has none. */
  error?: string | null;
  /** The hint while the panel can run. */
  summary?: ReactNode;
  /** Buttons placed before "Analyze". */
  actions?: ReactNode;
  result?: PanelResult | undefined;
}

export function PanelFrame({ panel, options, error: ownError, summary, actions, result }: PanelFrameProps) {
  const { loading, canRun, runHint } = panel;
  const error = panel.error ?? ownError ?? null;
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
          <Button onClick={panel.analyze} disabled={!canRun || loading} loading={loading}>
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
  return <LabelText label={children} description={description} strong className="result-subtitle" />;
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
