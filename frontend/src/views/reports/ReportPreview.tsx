// The outline of a report before it is written: its title, and each section's heading,
// text, notes, facts, tables and charts, the charts drawn from the document's own data.
import { Alert, Stack, Table, Text, Title } from '@mantine/core';
import { useMemo } from 'react';

import { datesInText } from '../../components/charts/chartFormat';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { type ReportBlock, type ReportChart, reportChartOption, type ReportDocument } from './reports';

export function ReportPreview({ document }: { document: ReportDocument }) {
  const formats = useDateFormats();
  return (
    <Stack gap="md" className="report-outline" data-testid="report-outline">
      <div>
        <Title order={4} data-testid="report-title">
          {document.title}
        </Title>
        <Text size="xs" c="dimmed">
          {datesInText(document.subtitle, formats)}
        </Text>
      </div>
      {document.notice ? (
        <Alert color="yellow" variant="light" data-testid="report-notice">
          {datesInText(document.notice, formats)}
        </Alert>
      ) : null}
      {document.sections.length === 0 && (
        <Text size="sm" c="dimmed">
          No section is chosen.
        </Text>
      )}
      {document.sections.map((section) => (
        <section key={section.id} aria-label={section.heading} data-testid={`outline-${section.id}`}>
          <Title order={5} mb={6}>
            {section.heading}
          </Title>
          <Stack gap="sm">
            {section.blocks.map((block, i) => (
              <Block key={i} block={block} />
            ))}
          </Stack>
        </section>
      ))}
    </Stack>
  );
}

function Block({ block }: { block: ReportBlock }) {
  const formats = useDateFormats();
  const dated = (text: string) => datesInText(text, formats);
  switch (block.type) {
    case 'text':
      return <Text size="sm">{dated(block.text)}</Text>;
    case 'note':
      return (
        <Alert color="gray" variant="light" p="xs">
          <Text size="xs">{dated(block.text)}</Text>
        </Alert>
      );
    case 'facts':
      return (
        <Table fz="xs" withTableBorder>
          <Table.Tbody>
            {block.items.map((item, i) => (
              <Table.Tr key={i}>
                <Table.Th scope="row" fw={500} w="40%">
                  {item.label}
                </Table.Th>
                <Table.Td>{dated(item.value)}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      );
    case 'table':
      return (
        <Table.ScrollContainer minWidth={0}>
          <Table fz="xs" striped withTableBorder>
            <Table.Thead>
              <Table.Tr>
                {block.columns.map((c, i) => (
                  <Table.Th key={i} scope="col">
                    {c}
                  </Table.Th>
                ))}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {block.rows.map((row, i) => (
                <Table.Tr key={i}>
                  {row.map((cell, j) => (
                    <Table.Td key={j}>{dated(cell)}</Table.Td>
                  ))}
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </Table.ScrollContainer>
      );
    case 'chart':
      return <PreviewChart chart={block.chart} />;
  }
}

function PreviewChart({ chart }: { chart: ReportChart }) {
  const palette = useChartPalette();
  const formats = useDateFormats();
  const option = useMemo(() => reportChartOption(palette, chart, formats), [palette, chart, formats]);
  const span = chart.x.length > 0 ? `${chart.xLabel} from ${datesInText(String(chart.x[0]), formats)} to ${datesInText(String(chart.x[chart.x.length - 1]), formats)}` : '';
  const title = datesInText(chart.title, formats);
  return (
    <div data-testid="outline-chart">
      <Text size="xs" fw={600}>
        {title}
      </Text>
      <EChart option={option} height={220} label={`${title}: ${chart.series.map((s) => s.label).join(', ')}${span ? `; ${span}` : ''}`} />
    </div>
  );
}
