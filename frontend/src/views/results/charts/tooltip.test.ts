import { describe, expect, it } from 'vitest';

import { readDateFormats } from '../../../components/charts/chartFormat';
import { readChartStyle } from '../../../components/charts/chartPrefs';
import { chartPalette } from '../../../components/charts/chartStyle';
import { timeSeriesOption } from './timeSeries';

const ctx = { palette: chartPalette(), style: readChartStyle({}), formats: readDateFormats({}) };
const day = (d: string) => Date.UTC(Number(d.slice(0, 4)), Number(d.slice(5, 7)) - 1, Number(d.slice(8, 10)));
const dates = ['2004-11-29', '2004-11-30', '2004-12-01'];

function chart(lines: { name: string; values: number[]; axis?: 0 | 1; unit?: string }[], logScale = false) {
  return timeSeriesOption(ctx, {
    times: Float64Array.from(dates.map(day)),
    timestamps: dates.map((d) => `${d} 00:00:00`),
    lines: lines.map((l, i) => ({ name: l.name, color: `#00000${i}`, axis: l.axis ?? 0, values: Float64Array.from(l.values), unit: l.unit })),
    axisTitles: ['Flow (m³/s)', 'mm'],
    logScale,
  }) as { tooltip: { formatter(params: unknown): string }; dataset: { source: Record<string, unknown[]> } };
}

/** What ECharts hands the formatter over a shared table: each line's param holds the whole row. */
function hover(option: ReturnType<typeof chart>, row: number, seriesCount: number) {
  const source = option.dataset.source;
  const whole = Object.keys(source).map((k) => source[k]![row]);
  const params = Array.from({ length: seriesCount }, (_, i) => ({ axisValue: day(dates[row]!), seriesIndex: i, dataIndex: row, seriesName: `line ${i}`, color: '#000', value: whole }));
  const text = option.tooltip.formatter(params).replace(/<[^>]+>/g, '|');
  return text.split('|').filter((t) => t !== '');
}

describe('the time-series tooltip', () => {
  it.each([
    ['two lines on one axis', [{ name: 'Observed', values: [370, 378, 380] }, { name: 'Simulated', values: [1, 0, 2] }], 1, ['2004-11-30', 'Observed', '378', 'Simulated', '0']],
    ['a line without a value there', [{ name: 'Observed', values: [1, Number.NaN, 3] }, { name: 'Simulated', values: [4, 63.59, 6] }], 1, ['2004-11-30', 'Observed', 'no value', 'Simulated', '63.59']],
    [
      'lines on two axes with units',
      [{ name: 'Soil Water[0]', values: [187.133, 188, 189], unit: 'mm' }, { name: 'Snow', values: [0, 0.5, 1], axis: 1, unit: 'mm' }],
      0,
      ['2004-11-29', 'Soil Water[0]', '187.133 mm', 'Snow', '0 mm'],
    ],
  ] as const)('shows each line its own value: %s', (_, lines, row, expected) => {
    expect(hover(chart(lines.map((l) => ({ ...l, values: [...l.values] }))), row, lines.length)).toEqual(expected);
  });

  it('shows the real value of a line the logarithmic axis cannot draw', () => {
    expect(hover(chart([{ name: 'Simulated', values: [5, 0, 7] }], true), 1, 1)).toEqual(['2004-11-30', 'Simulated', '0']);
  });

  it('lists only the lines ECharts hands it, the ones the legend leaves shown', () => {
    const option = chart([{ name: 'A', values: [1, 2, 3] }, { name: 'B', values: [4, 5, 6] }]);
    const params = [{ axisValue: day(dates[2]!), seriesIndex: 1, dataIndex: 2, seriesName: 'B', value: [day(dates[2]!), 3, 6] }];
    expect(option.tooltip.formatter(params).replace(/<[^>]+>/g, '|').split('|').filter(Boolean)).toEqual(['2004-12-01', 'B', '6']);
  });
});
