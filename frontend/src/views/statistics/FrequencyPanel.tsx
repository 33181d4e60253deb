// Flood frequency: annual maxima or peaks over a threshold, fitted distributions, return
// levels with their 90 % intervals, and a preview of the extracted peaks.
import { Badge, Button, Select, SimpleGrid, Switch, Table, Text, TextInput } from '@mantine/core';
import { memo, useState } from 'react';

import { type FrequencyAnswer, type PeaksAnswer, statisticsApi } from '../../api/statistics';
import { EChart, useChartPalette } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';
import { labelUnit } from './answers';
import { extremesName, useAnalysedSeries } from './analysedSeries';
import { type CurvePoint, returnLevelOption } from './charts';
import { DASH, formatChance, formatLevel, isFiniteNumber } from './format';
import { PanelFrame, ResultList, SubTitle, useAnalysisRun, useAutoRun } from './PanelFrame';
import type { PanelProps } from './panelProps';
import type { FrequencyPrefs } from './prefs';
import {
  distributionChoices,
  effectiveDistribution,
  FREQUENCY_METHODS,
  frequencyProblem,
  frequencyRequest,
  peaksRequest,
} from './requests';

const RUN_HINT = 'Need at least 3 numeric values. For peaks-over-threshold, set a flow threshold.';
const EXTREMES_SHOWN = 40;

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function FrequencyPanel({ projectId, source, prefs, updatePrefs, autoRun }: PanelProps) {
  const options = prefs.frequency;
  const [threshold, setThreshold] = useState('');
  const run = useAnalysisRun<FrequencyAnswer>('Failed to analyze frequency.');
  const preview = useAnalysisRun<PeaksAnswer>('Failed to extract peaks.');
  const all = { ...options, threshold };
  const problem = frequencyProblem(source.values.length, all);
  const canRun = problem === null;
  const set = (change: Partial<FrequencyPrefs>) => updatePrefs((p) => ({ ...p, frequency: { ...p.frequency, ...change } }));

  // One error box: it shows the failure of whichever was started last.
  const analyze = () => {
    preview.reset();
    void run.run(problem, () => statisticsApi.frequencyAnalysis(frequencyRequest(projectId, source, all)));
  };
  const previewPeaks = () => {
    run.reset();
    void preview.run(problem, () => statisticsApi.extractPeaks(peaksRequest(source, all)));
  };
  useAutoRun(autoRun, canRun, run, analyze);

  const pot = options.method === 'pot';
  const controls = (
    <SimpleGrid cols={{ base: 1, sm: 2, lg: 3 }} spacing="md">
      <Select
        label="Method"
        data={FREQUENCY_METHODS.map((m) => ({ ...m }))}
        value={options.method}
        allowDeselect={false}
        onChange={(v) => v && set({ method: v })}
      />
      <Select
        label="Distribution"
        data={distributionChoices(options.method)}
        value={effectiveDistribution(options.method, options.distribution)}
        allowDeselect={false}
        onChange={(v) => v && set({ distribution: v })}
      />
      {pot ? (
        <>
          <TextInput label="Threshold" placeholder="e.g. 150" value={threshold} onChange={(e) => setThreshold(e.currentTarget.value)} />
          <TextInput
            label="Days between events"
            description="Exceedances closer than this, or without a drop below the threshold, count as one event (its peak)."
            value={options.minSeparationDays}
            onChange={(e) => set({ minSeparationDays: e.currentTarget.value })}
          />
        </>
      ) : (
        <TextInput
          label="Complete years only (%)"
          description={
            source.pasted
              ? 'Pasted values count as one value a year, so all of them are kept.'
              : 'Years with fewer days on record than this are left out of the annual maxima.'
          }
          disabled={source.pasted}
          value={options.minCompleteness}
          onChange={(e) => set({ minCompleteness: e.currentTarget.value })}
        />
      )}
      <TextInput
        label="Return periods (years)"
        description="Comma-separated years to compute."
        value={options.returnPeriods}
        onChange={(e) => set({ returnPeriods: e.currentTarget.value })}
      />
      <Switch
        label="Water year"
        description="Group annual maxima October to September."
        checked={options.waterYear}
        onChange={(e) => set({ waterYear: e.currentTarget.checked })}
        mt="md"
      />
    </SimpleGrid>
  );

  const full = run.answer;
  const shownPreview = full === undefined ? preview.answer : undefined;
  const result = full !== undefined
    ? { title: 'Results', exportName: 'frequency-analysis', answer: full, description: textOf(full, 'note'), body: <FrequencyResult answer={full} chartHeight={prefs.chartHeight} /> }
    : shownPreview !== undefined
      ? {
          title: 'Results',
          badge: `Peaks preview (${isRecord(shownPreview) && isFiniteNumber(shownPreview.count) ? shownPreview.count : list(isRecord(shownPreview) ? shownPreview.peaks : []).length})`,
          exportName: 'frequency-analysis',
          answer: shownPreview,
          body: <ExtremesTable peaks={field(shownPreview, 'peaks')} years={field(shownPreview, 'years')} dates={field(shownPreview, 'peak_dates')} />,
        }
      : undefined;

  return (
    <PanelFrame
      panel={{ ...run, canRun, runHint: RUN_HINT, analyze }}
      options={controls}
      error={preview.error}
      actions={
        <Button variant="default" onClick={previewPeaks} disabled={preview.loading}>
          {preview.loading ? 'Extracting…' : 'Preview peaks'}
        </Button>
      }
      result={result}
    />
  );
}

const field = (answer: unknown, key: string) => (isRecord(answer) ? answer[key] : undefined);
const textOf = (answer: unknown, key: string) => {
  const v = field(answer, key);
  return typeof v === 'string' && v !== '' ? v : undefined;
};

// Drawn again only for a new answer or look, not for each change of the options above.
const FrequencyResult = memo(function FrequencyResult({ answer, chartHeight }: { answer: unknown; chartHeight: number }) {
  const palette = useChartPalette();
  const series = useAnalysedSeries();
  if (!isRecord(answer)) return null;
  const curve = list(answer.curve).filter((p): p is CurvePoint => isRecord(p) && isFiniteNumber(p.period) && isFiniteNumber(p.value)) as CurvePoint[];
  const observed = list(answer.observed_points).filter(
    (p): p is { period: number; value: number } => isRecord(p) && isFiniteNumber(p.period) && isFiniteNumber(p.value),
  );
  const curveName = typeof answer.distribution_label === 'string' ? answer.distribution_label : 'Fitted';
  const fitted = isRecord(answer.fitted_distribution) ? answer.fitted_distribution : undefined;
  return (
    <>
      {(curve.length > 0 || observed.length > 0) && (
        <EChart
          option={returnLevelOption(palette, curve, observed, curveName, extremesName(series), labelUnit(series))}
          height={chartHeight}
          label="Return levels against return period"
          testId="return-level-chart"
        />
      )}
      <ReturnPeriodTable answer={answer} />
      <FitsTable fits={answer.fits} />
      <div>
        <SubTitle>Extracted extremes</SubTitle>
        <ExtremesTable peaks={answer.extremes} years={answer.years} dates={answer.peak_dates} />
      </div>
      {fitted && <ResultList title={`Fitted ${typeof fitted.name === 'string' ? fitted.name : 'distribution'} parameters`} answer={fitted.parameters} />}
      <ResultList title="Statistics of the extremes" answer={answer.statistics} />
    </>
  );
});

interface ReturnRow {
  period: number;
  key: string;
  row: Record<string, unknown>;
}

function ReturnPeriodTable({ answer }: { answer: Record<string, unknown> }) {
  const table = isRecord(answer.return_periods) ? answer.return_periods : {};
  const rows: ReturnRow[] = Object.entries(table)
    .filter((entry): entry is [string, Record<string, unknown>] => isRecord(entry[1]))
    .map(([key, row]) => ({ key, period: Number(key), row }))
    .sort((a, b) => a.period - b.period);
  if (rows.length === 0) return null;
  const hasInterval = rows.some((r) => isFiniteNumber(r.row.ci_lower_90) || isFiniteNumber(r.row.ci_upper_90));
  const hasRecord = typeof answer.distribution === 'string' && answer.distribution !== 'empirical';
  const extrapolated = rows.some((r) => r.row.extrapolated === true);
  const interval = (row: Record<string, unknown>) =>
    isFiniteNumber(row.ci_lower_90) || isFiniteNumber(row.ci_upper_90) ? `${formatLevel(row.ci_lower_90)} – ${formatLevel(row.ci_upper_90)}` : DASH;
  return (
    <div>
      <Table striped withTableBorder fz="sm" data-testid="return-period-table">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Return period</Table.Th>
            <Table.Th>Return level</Table.Th>
            {hasInterval && <Table.Th>90% interval</Table.Th>}
            {hasRecord && <Table.Th>From the record</Table.Th>}
            <Table.Th>Annual chance</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map(({ key, row }) => (
            <Table.Tr key={key}>
              <Table.Td>{`${key} years${row.extrapolated === true ? ' *' : ''}`}</Table.Td>
              <Table.Td>{formatLevel(row.value ?? row.return_level)}</Table.Td>
              {hasInterval && <Table.Td>{interval(row)}</Table.Td>}
              {hasRecord && <Table.Td>{formatLevel(row.empirical)}</Table.Td>}
              <Table.Td>{formatChance(row.exceedance_prob)}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {extrapolated && (
        <Text size="xs" c="dimmed" mt={4}>
          * Beyond twice the record length: an extrapolation.
        </Text>
      )}
    </div>
  );
}

function FitsTable({ fits }: { fits: unknown }) {
  const rows = list(fits).filter(isRecord);
  if (rows.length === 0) return null;
  const fixedOrDash = (v: unknown, decimals: number) => (isFiniteNumber(v) ? v.toFixed(decimals) : DASH);
  return (
    <div>
      <SubTitle>Compare fits</SubTitle>
      <Table striped withTableBorder fz="sm" data-testid="fits-table">
        <Table.Thead>
          <Table.Tr>
            <Table.Th>Distribution</Table.Th>
            <Table.Th>AIC</Table.Th>
            <Table.Th>KS distance</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((fit, i) => (
            <Table.Tr key={`${String(fit.id)}-${i}`}>
              <Table.Td>
                {typeof fit.label === 'string' ? fit.label : String(fit.id ?? '')}{' '}
                {fit.selected === true ? (
                  <Badge size="xs" variant="light">
                    Used
                  </Badge>
                ) : fit.best === true ? (
                  <Badge size="xs" variant="outline">
                    Best fit
                  </Badge>
                ) : null}
              </Table.Td>
              <Table.Td>{fixedOrDash(fit.aic, 1)}</Table.Td>
              <Table.Td>{fixedOrDash(fit.ks_distance, 3)}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </div>
  );
}

function ExtremesTable({ peaks, years, dates }: { peaks: unknown; years: unknown; dates: unknown }) {
  const values = list(peaks);
  const yearList = list(years);
  const dateList = list(dates);
  if (values.length === 0) return <Text size="sm" c="dimmed">No extremes were extracted.</Text>;
  const when = (i: number) => {
    const year = yearList[i];
    if (typeof year === 'string' && year !== '') return year;
    const date = dateList[i];
    if (typeof date === 'string' && date !== '') return date;
    return String(i);
  };
  return (
    <div>
      <Table striped withTableBorder fz="sm" data-testid="extremes-table">
        <Table.Thead>
          <Table.Tr>
            <Table.Th w={48}>#</Table.Th>
            <Table.Th>Year or date</Table.Th>
            <Table.Th>Peak</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {values.slice(0, EXTREMES_SHOWN).map((v, i) => (
            <Table.Tr key={i}>
              <Table.Td>{i + 1}</Table.Td>
              <Table.Td>{when(i)}</Table.Td>
              <Table.Td>{isFiniteNumber(v) ? v.toFixed(3) : DASH}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
      {values.length > EXTREMES_SHOWN && (
        <Text size="xs" c="dimmed" mt={4}>
          {`Showing the first ${EXTREMES_SHOWN} of ${values.length}.`}
        </Text>
      )}
    </div>
  );
}
