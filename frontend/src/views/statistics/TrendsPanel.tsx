// Trend tests on one value per year or month: Mann-Kendall, Sen's slope, Pettitt and the
// seasonal test, with the tested series and its Sen line.
import { Badge, Checkbox, Group, Select, SimpleGrid, Stack, Text } from '@mantine/core';
import { memo } from 'react';

import { statisticsApi, type TrendAnswer } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { testedName, useAnalysedSeries } from './analysedSeries';
import { labelUnit, seriesName, trendSummary } from './answers';
import { trendOption } from './charts';
import { isFiniteNumber } from './format';
import { PanelFrame, ResultList, SubTitle, usePanelRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import { isDated, senLine, TREND_AGGREGATIONS, TREND_TESTS, trendAggregation, trendRequest } from './requests';

const RUN_HINT = 'Select at least one test and provide 3 or more values.';
const ALPHAS = ['0.01', '0.05', '0.10'];

export function TrendsPanel({ source, prefs, updatePrefs, autoRun }: PanelProps) {
  const options = prefs.trends;
  const dated = isDated(source.timestamps);
  const aggregation = trendAggregation(dated, options.aggregation);
  const set = (change: Partial<typeof options>) => updatePrefs((p) => ({ ...p, trends: { ...p.trends, ...change } }));
  const panel = usePanelRun<TrendAnswer>({
    fallback: 'Failed to analyze trends.',
    canRun: source.values.length >= 3 && options.tests.length > 0,
    runHint: RUN_HINT,
    problem: source.values.length < 3 ? 'Select or enter at least 3 values.' : options.tests.length === 0 ? RUN_HINT : null,
    autoRun,
    request: () => statisticsApi.trendAnalysis(trendRequest(source, options.tests, options.alpha, aggregation)),
  });

  const controls = (
    <SimpleGrid cols={{ base: 1, md: 3 }} spacing="md">
      <Stack gap={4}>
        <Select
          label="Test on"
          description="Daily flows are seasonal and each day follows the last, which makes trend tests find trends that aren't there. Test one value per year (or month) instead."
          data={TREND_AGGREGATIONS.map((a) => ({ value: a.value, label: a.label }))}
          value={aggregation}
          disabled={!dated}
          allowDeselect={false}
          onChange={(v) => v && set({ aggregation: v })}
        />
        {!dated && (
          <Text size="xs" c="dimmed">
            These values have no dates, so each one is tested as given.
          </Text>
        )}
      </Stack>
      <Checkbox.Group label="Tests" value={options.tests} onChange={(tests) => set({ tests })}>
        <Stack gap={6} mt={6}>
          {TREND_TESTS.map((t) => (
            <Checkbox
              key={t.value}
              value={t.value}
              label={t.label}
              disabled={t.value === 'seasonal_mk' && !dated}
            />
          ))}
        </Stack>
      </Checkbox.Group>
      <Select label="Significance level" data={ALPHAS} value={ALPHAS.includes(options.alpha) ? options.alpha : null} allowDeselect={false} onChange={(v) => v && set({ alpha: v })} />
    </SimpleGrid>
  );

  return (
    <PanelFrame
      panel={panel}
      options={controls}
      result={panel.result((answer) => ({
        title: 'Trend results',
        exportName: 'trend-analysis',
        body: <TrendResult answer={answer} alpha={options.alpha} aggregation={aggregation} chartHeight={prefs.chartHeight} />,
      }))}
    />
  );
}

const TrendResult = memo(function TrendResult({ answer, alpha, aggregation, chartHeight }: { answer: TrendAnswer; alpha: string; aggregation: string; chartHeight: number }) {
  const palette = useChartPalette();
  const analysed = useAnalysedSeries();
  if (!isRecord(answer)) return null;
  const summary = trendSummary(answer, alpha, aggregation, labelUnit(analysed));
  const series = isRecord(answer.series) ? answer.series : undefined;
  const values = Array.isArray(series?.values) ? series.values.filter(isFiniteNumber) : [];
  const labels = Array.isArray(series?.labels) ? series.labels.map(String) : values.map((_, i) => String(i + 1));
  const sen = isRecord(answer.sens_slope) ? answer.sens_slope : undefined;
  const line = sen && isFiniteNumber(sen.slope) && isFiniteNumber(sen.intercept) ? senLine(values.length, sen.slope, sen.intercept, series?.positions) : undefined;
  return (
    <>
      {summary && (
        <Text fw={500} data-testid="trend-summary">
          {summary}
        </Text>
      )}
      {typeof answer.note === 'string' && answer.note !== '' && (
        <Text size="sm" c="dimmed">
          {answer.note}
        </Text>
      )}
      {values.length > 0 && (
        <EChart
          option={trendOption(palette, labels, values, testedName(seriesName(series?.aggregation ?? aggregation), analysed), line)}
          height={chartHeight}
          label="Tested series with its Sen trend line"
          testId="trend-chart"
        />
      )}
      {TREND_TESTS.map((t) => {
        const test = answer[t.value];
        if (!test) return null;
        return (
          <div key={t.value} data-testid={`trend-test-${t.value}`}>
            <Group gap="xs" mb={4}>
              <SubTitle>{t.label}</SubTitle>
              {typeof test.significant === 'boolean' && (
                <Badge size="sm" variant="light" color={test.significant ? 'orange' : 'gray'}>
                  {test.significant ? 'Significant' : 'Not significant'}
                </Badge>
              )}
            </Group>
            <ResultList answer={test} exclude={['change_point_index']} />
          </div>
        );
      })}
    </>
  );
});
