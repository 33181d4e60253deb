// Pieces the scenario page's views share: the failure box, a chart with its export menu and a table of what it draws, and the choice of
// the gauge the runs are judged at.
import { Alert, Paper, Select, Table, Text } from '@mantine/core';
import { type ReactNode, useRef } from 'react';

import { errorMessage } from '../../api/client';
import { useNotify } from '../../app/contexts/notify';
import { DEFAULT_EXPORT_DPI, exportPng, exportSvg } from '../../components/charts/chartExport';
import { SectionHeading } from '../../components/SectionHeading';
import { type ChartInstance, type ChartOption, EChart } from '../../components/charts/EChart';
import { useDated } from '../../components/charts/useDateFormats';
import { ExportMenu } from '../results/ChartMenus';
import { type Gauge, gaugeText } from './scenarioViews';

export function Failure({ title, text, testId }: { title: string; text: string; testId?: string }) {
  const dated = useDated();
  return (
    <Alert color="red" title={title} data-testid={testId ?? 'view-error'} role="alert">
      {dated(text)}
    </Alert>
  );
}

export function Section({ title, actions, children, testId }: { title: string; actions?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <Paper withBorder p="md" radius="md" component="section" aria-label={title} data-testid={testId}>
      <SectionHeading title={title} actions={actions} />
      {children}
    </Paper>
  );
}

/** A chart with its export menu; `exportId` names the saved file. */
export function ScenarioChart({ title, option, height, exportId, testId }: { title: string; option: ChartOption; height: number; exportId: string; testId: string }) {
  const notify = useNotify();
  const chart = useRef<ChartInstance | null>(null);
  const save = async (kind: 'png' | 'svg') => {
    const instance = chart.current;
    if (!instance) return;
    try {
      if (kind === 'png') await exportPng(instance, exportId, DEFAULT_EXPORT_DPI, title);
      else exportSvg(option, { width: instance.getWidth(), height: instance.getHeight() }, exportId);
    } catch (error) {
      notify.error('Could not export the chart', errorMessage(error));
    }
  };
  return (
    <Section title={title} actions={<ExportMenu onPng={() => void save('png')} onSvg={() => void save('svg')} />}>
      <EChart option={option} height={height} label={title} testId={testId} onReady={(c) => (chart.current = c)} />
    </Section>
  );
}

/** The numbers behind a chart, folded away under a summary line. */
export function ChartTable({ caption, columns, rows, note, testId }: { caption: string; columns: string[]; rows: ReactNode[][]; note?: string; testId?: string }) {
  return (
    <details className="scenario-chart-table" data-testid={testId}>
      <summary>
        <Text span size="sm">
          {caption}
        </Text>
      </summary>
      {note && (
        <Text size="xs" c="dimmed" my={4}>
          {note}
        </Text>
      )}
      <Table.ScrollContainer minWidth={360} maxHeight={320}>
        <Table striped fz="xs" stickyHeader>
          <caption className="visually-hidden">{caption}</caption>
          <Table.Thead>
            <Table.Tr>
              {columns.map((c) => (
                <Table.Th key={c} scope="col">
                  {c}
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((row, i) => (
              <Table.Tr key={i}>
                {row.map((cell, j) => (
                  <Table.Td key={j}>{cell}</Table.Td>
                ))}
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </Table.ScrollContainer>
    </details>
  );
}

/**
 * The gauge the runs are judged at: a choice where the model has several, else its name.
 * `value` null follows the server's default, the outlet gauge.
 */
export function GaugePicker({ gauge, gauges, value, onChange, testId }: { gauge: Gauge | null; gauges: Gauge[]; value: string | null; onChange(id: string | null): void; testId?: string }) {
  if (gauges.length < 2)
    return gauge ? (
      <Text size="sm" c="dimmed" data-testid={testId}>
        Gauge: {gaugeText(gauge)}
      </Text>
    ) : null;
  return (
    <Select
      label="Gauge"
      description="Scores, flows and charts are of this gauge; the outlet’s unless you choose another."
      data={gauges.map((g) => ({ value: g.subbasinId, label: gaugeText(g) }))}
      value={value ?? gauge?.subbasinId ?? null}
      onChange={(v) => onChange(v)}
      allowDeselect={false}
      maw={320}
      data-testid={testId}
    />
  );
}
