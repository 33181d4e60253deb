import { describe, expect, it } from 'vitest';

import type { ChartPalette } from '../../components/charts/chartStyle';
import { compareHydrographOption, legendRows } from './scenarioCharts';
import type { ComparedScenario } from './scenarioViews';

const palette: ChartPalette = {
  series: (i) => ['#aa0000', '#00aa00'][i % 2]!,
  observed: '#111111',
  tick: '#777777',
  grid: '#eeeeee',
  reference: '#888888',
  tooltipBackground: '#ffffff',
  tooltipBorder: '#dddddd',
  tooltipLabel: '#222222',
};

const run = (name: string, dates: string[]): ComparedScenario =>
  ({ name, period: { start: dates[0]!, end: dates[dates.length - 1]! }, hydrograph: { dates, simulated: dates.map(() => 1), observed: dates.map(() => 2) } }) as unknown as ComparedScenario;

type Drawn = { series: { name: string; color: string }[]; legend: { type: string }; grid: { top: number } };

describe('the compared hydrographs', () => {
  const dates = ['2001-01-01', '2001-01-02', '2001-01-03'];
  it('draw the baseline under the scenarios, named with its period in the user\u2019s format', () => {
    const baseline = { name: 'Baseline (latest project run)', flowSummary: null, period: { start: '2001-01-01', end: '2001-01-02' }, hydrograph: { dates, simulated: [3, 3, 3], observed: [null, null, null] } };
    const option = compareHydrographOption(palette, [run('Warm', dates)], { date: 'DD/MM/YYYY', time: '24h' }, baseline) as unknown as Drawn;
    expect(option.series.map((s) => s.name)).toEqual(['Observed', 'Baseline (01/01/2001 to 02/01/2001)', 'Warm (01/01/2001 to 03/01/2001)']);
    expect(option.series[1]!.color).toBe(palette.reference);
    // Without a baseline run there is no line for it.
    expect((compareHydrographOption(palette, [run('Warm', dates)]) as unknown as Drawn).series.map((s) => s.name)).toEqual(['Observed', 'Warm (2001-01-01 to 2001-01-03)']);
  });

  it('keep every legend name whole, on as many lines as they need', () => {
    const many = Array.from({ length: 8 }, (_, i) => run(`A rather long scenario name ${i}`, dates));
    const option = compareHydrographOption(palette, many) as unknown as Drawn;
    expect(option.legend.type).toBe('plain');
    const rows = legendRows(option.series.map((s) => s.name));
    expect(rows).toBeGreaterThan(2);
    expect(option.grid.top).toBe(36 + (rows - 1) * 22);
    expect(legendRows(['Observed', 'Warm'])).toBe(1);
    expect(legendRows([])).toBe(1);
  });
});
