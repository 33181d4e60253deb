import { describe, expect, it } from 'vitest';

import { axisNumber, datesInText, logAxisNumber, formatStampDate, formatTimestamp, parseDay, readDateFormats, timestampMs, tooltipNumber } from './chartFormat';
import { colourSwaps, exportFileName, printLook, withColours } from './chartExport';
import { CHART_STYLE_DEFAULTS, lineShape, observedShade, readChartStyle, seriesColours, sixColours, styledAxis } from './chartPrefs';
import { type ChartPalette, plainColor } from './chartStyle';
import { contrastRatio, hexToOklch } from '../../lib/theme/color';
import { distinguishable, themePalette } from '../../lib/theme/palette';
import { CLASSIC_PALETTE, type Mode, OKABE_ITO_PALETTE, THEME_PRESETS } from '../../lib/theme/presets';
import { darkTokens, lightTokens, modeAccent } from '../../lib/theme/tokens';

const palette = (theme: string[]): ChartPalette => ({
  series: (i) => theme[i % theme.length]!,
  observed: '#111111',
  tick: '#777777',
  grid: '#eeeeee',
  reference: '#888888',
  tooltipBackground: '#ffffff',
  tooltipBorder: '#dddddd',
  tooltipLabel: '#222222',
});

describe('axis and tooltip numbers', () => {
  it.each([
    [1234567, '1.2e6'],
    [0.0005, '5.0e-4'],
    [-2500000, '-2.5e6'],
    [150.4, '150'],
    [12.34, '12.3'],
    [1.256, '1.26'],
    [1.5, '1.5'],
    [42, '42'],
    [0, '0'],
  ])('writes %d as %s', (value, text) => expect(axisNumber(value)).toBe(text));

  it('never writes a small non-zero tick as 0', () => {
    expect(axisNumber(0.001)).toBe('1.0e-3');
    expect(axisNumber(0.004)).toBe('4.0e-3');
    expect(axisNumber(0.006)).toBe('0.01');
  });

  it('writes every tick of a logarithmic axis in one notation', () => {
    const ticks = [0.0001, 0.001, 0.01, 0.1, 1, 10, 100];
    expect(ticks.map(logAxisNumber(0.00004, 250))).toEqual(['1e-4', '1e-3', '1e-2', '1e-1', '1e0', '1e1', '1e2']);
    // Flows from a ten-thousandth up to thousands read in plain decimals, as every model's do.
    expect(ticks.map(logAxisNumber(0.0004, 250))).toEqual(['0.0001', '0.001', '0.01', '0.1', '1', '10', '100']);
    expect(ticks.map(logAxisNumber(0.002, 250))).toEqual(['0.0001', '0.001', '0.01', '0.1', '1', '10', '100']);
    expect([1e5, 1e6, 1e7].map(logAxisNumber(2e4, 3e6))).toEqual(['1e5', '1e6', '1e7']);
    // The axis's own arithmetic leaves float noise on a power of ten.
    expect(logAxisNumber(0.01, 10)(0.0010000000000000002)).toBe('0.001');
  });

  it('writes tooltip values with at most four decimals and the unit, and a dash when missing', () => {
    expect(tooltipNumber(3.14159265, 'm³/s')).toBe('3.1416 m³/s');
    expect(tooltipNumber(1234567.5)).toBe('1234567.5');
    expect(tooltipNumber(null, 'mm')).toBe('no value');
    expect(tooltipNumber(Number.NaN)).toBe('no value');
  });
});

describe('dates in the user formats', () => {
  const at = '2001-03-04 13:05:00';
  it.each([
    ['YYYY-MM-DD', '24h', '2001-03-04 13:05'],
    ['DD/MM/YYYY', '24h', '04/03/2001 13:05'],
    ['MM/DD/YYYY', '12h', '03/04/2001 1:05 PM'],
    ['YYYY/MM/DD', '12h', '2001/03/04 1:05 PM'],
  ])('%s %s', (date, time, text) => expect(formatTimestamp(at, readDateFormats({ data_formats: { date_format: date, timestamp_format: time } }))).toBe(text));

  it('leaves midnight out and reads unknown formats as the defaults', () => {
    const formats = readDateFormats({ data_formats: { date_format: 'D.M.Y', timestamp_format: 'x' } });
    expect(formats).toEqual({ date: 'YYYY-MM-DD', time: '24h' });
    expect(formatTimestamp('1954-01-02 00:00:00', formats)).toBe('1954-01-02');
    expect(formatTimestamp('12:00 noon', formats)).toBe('12:00 noon');
  });

  it.each([
    ['a day and hour show the day only', '2001-03-04 13:05:00', '04/03/2001'],
    ['an offset that would move the day is not applied', '2001-03-04T23:30:00-05:00', '04/03/2001'],
    ['a stamp naming no date stays as it is', 'step 4 of 9', 'step 4 of 9'],
  ])('the date of a stamp: %s', (_, stamp, text) => {
    expect(formatStampDate(stamp, { date: 'DD/MM/YYYY', time: '24h' })).toBe(text);
  });

  it('reads time stamps as UTC and refuses impossible months', () => {
    expect(timestampMs('1954-01-02')).toBe(Date.UTC(1954, 0, 2));
    expect(timestampMs('1954-01-02T06:30')).toBe(Date.UTC(1954, 0, 2, 6, 30));
    expect(timestampMs('1954-13-02')).toBeUndefined();
    expect(timestampMs('time')).toBeUndefined();
  });
});

describe('chart style preferences', () => {
  it('gives the defaults for missing or unusable values', () => {
    const style = readChartStyle({ tick_font_size: 'big', legend_position: 'left', line_curve: 'spline', grid_style: 'wavy' });
    expect(style).toMatchObject({ tickFontSize: 11, legendFontSize: 11, axisLabelFontSize: 11, legendPosition: 'bottom', lineCurve: 'monotone', gridStyle: 'solid', showLegend: true, showDataPoints: false });
    expect(readChartStyle(CHART_STYLE_DEFAULTS)).toMatchObject({ legendFontSize: 12, lineWidth: 2, pointSize: 3, scatterOpacity: 0.55 });
  });

  it('keeps numbers inside their ranges and takes the tick size for unset text sizes', () => {
    const style = readChartStyle({ tick_font_size: 30, x_axis_label_rotation: 45, line_stroke_width: 0.2, scatter_opacity: 2, point_size: 5 });
    expect(style).toMatchObject({ tickFontSize: 18, legendFontSize: 18, axisLabelFontSize: 18, xLabelRotation: 0, lineWidth: 1, scatterOpacity: 1, pointSize: 5 });
  });

  it('drops per-series colours that are not texts (a reset colour is stored as null)', () => {
    expect(readChartStyle({ custom_series_colors: { a: '#ff0000', b: null, c: 3 } }).seriesColors).toEqual({ a: '#ff0000' });
    expect(readChartStyle({ custom_series_colors: null }).seriesColors).toEqual({});
  });

  it('owns exactly the 23 chart-style keys', () => {
    expect(Object.keys(CHART_STYLE_DEFAULTS)).toHaveLength(23);
    expect(CHART_STYLE_DEFAULTS).toMatchObject({ color_palette: 'default', custom_palette_colors: [] });
  });

  it('turns curves, grid styles and hidden labels into chart options', () => {
    expect(lineShape(readChartStyle({ line_curve: 'stepBefore' })).step).toBe('start');
    expect(lineShape(readChartStyle({ line_curve: 'monotone' }))).toMatchObject({ smooth: true, step: false, symbol: 'none' });
    const axis = styledAxis(palette(['#000000']), readChartStyle({ grid_style: 'dotted', show_y_tick_labels: false, show_axis_labels: false }), 'y', { name: 'Flow' });
    expect(axis.splitLine.lineStyle.type).toEqual([1, 3]);
    expect(axis.axisLabel.show).toBe(false);
    expect(axis.name).toBeUndefined();
  });
});

describe('series colours', () => {
  it('pads the theme colours to six', () => {
    expect(sixColours(palette(['#aa0000', '#00aa00']))).toEqual(['#aa0000', '#00aa00', '#6366f1', '#14b8a6', '#f59e0b', '#ef4444']);
    expect(sixColours(palette(['#1', '#2', '#3', '#4', '#5', '#6', '#7']))).toEqual(['#1', '#2', '#3', '#4', '#5', '#6']);
  });

  it('lets a custom colour win, gives observed series the observed colour and the others the next colour', () => {
    const colours = seriesColours(
      [
        { key: 'precip', observed: false },
        { key: 'sim', observed: false },
        { key: 'obs', observed: true },
        { key: 'sim2', observed: false },
      ],
      palette(['#a', '#b', '#c', '#d', '#e', '#f']),
      { seriesColors: { sim: '#123456' } },
    );
    expect(colours).toEqual(['#a', '#123456', '#111111', '#c']);
  });

  it("gives each gauge's observed series a colour of its own, toward the neutral observed colour", () => {
    const theme = palette(['#aa0000', '#0000aa']);
    const colours = seriesColours(
      [
        { key: 'obs1', observed: true, pairKey: 'sim1' },
        { key: 'sim1', observed: false },
        { key: 'sim2', observed: false },
        { key: 'obs2', observed: true, pairKey: 'sim2' },
        { key: 'stray', observed: true },
        { key: 'custom', observed: true },
      ],
      theme,
      { seriesColors: { custom: '#00ff00' } },
    );
    expect(colours.slice(1, 3)).toEqual(['#aa0000', '#0000aa']);
    expect(colours[0]).toBe(observedShade('#aa0000', '#111111'));
    expect(colours[3]).toBe(observedShade('#0000aa', '#111111'));
    expect(colours[5]).toBe('#00ff00');
    expect(new Set(colours).size).toBe(colours.length);
    // One gauge keeps the plain observed colour.
    expect(seriesColours([{ key: 'sim', observed: false }, { key: 'obs', observed: true, pairKey: 'sim' }], theme, { seriesColors: {} })).toEqual(['#aa0000', '#111111']);
    // Toward the dark observed colour in a light theme, toward the light one in a dark theme.
    const luminance = (hex: string) => parseInt(hex.slice(1, 3), 16) + parseInt(hex.slice(3, 5), 16) + parseInt(hex.slice(5, 7), 16);
    expect(luminance(observedShade('#3987e5', '#111111'))).toBeLessThan(luminance('#3987e5'));
    expect(luminance(observedShade('#3987e5', '#eeeeee'))).toBeGreaterThan(luminance('#3987e5'));
  });
});

describe("a gauge's observed and simulated colours", () => {
  const MODES: readonly Mode[] = ['light', 'dark'];
  // Every built-in theme in both modes, with each chart palette it can draw in.
  const cases = MODES.flatMap((mode) =>
    THEME_PRESETS.flatMap((theme) => {
      const tokens = new Map((mode === 'light' ? lightTokens : darkTokens)(theme, 100));
      const observed = plainColor(tokens.get('--foreground')!, '');
      const card = plainColor(tokens.get('--card') ?? '', '');
      const palettes = { theme: themePalette(modeAccent(theme, mode), mode), classic: CLASSIC_PALETTE[mode], 'okabe-ito': OKABE_ITO_PALETTE[mode] };
      return Object.entries(palettes).map(([name, colours]) => ({ label: `${theme.id} ${mode} ${name}`, observed, card, six: sixColours(palette([...colours])) }));
    }),
  );

  it.each(cases)('stand a clear step apart in lightness, also for colour-blind readers, and both show on the card: $label', ({ observed, card, six }) => {
    for (const simulated of six) {
      const shade = observedShade(simulated, observed);
      const lightness = Math.abs(hexToOklch(shade)!.l - hexToOklch(simulated)!.l);
      expect(lightness, `${simulated} against ${shade}`).toBeGreaterThanOrEqual(0.2 - 1e-6);
      expect(distinguishable(simulated, shade), `${simulated} against ${shade}`).toBe(true);
      if (card) expect(contrastRatio(shade, card), `${shade} on ${card}`).toBeGreaterThanOrEqual(3);
    }
  });
});

describe('chart export names', () => {
  it('uses the chart type id with underscores', () => {
    expect(exportFileName('water-balance', 'png')).toBe('water_balance.png');
    expect(exportFileName('watershed-forcings', 'svg')).toBe('watershed_forcings.svg');
  });
});

describe('a chart exported as a picture', () => {
  it('is drawn dark on white with its title above the plot, axis by axis', () => {
    const look = printLook({ legend: { top: 0 }, grid: [{ top: 40 }, { top: 'auto' }], xAxis: [{}, {}], yAxis: {} }, 'Hydrograph');
    expect(look).toMatchObject({ backgroundColor: '#ffffff', title: { text: 'Hydrograph' } });
    expect(look.grid).toEqual([{ top: 72 }, { top: 72 }]);
    expect((look.xAxis as unknown[]).length).toBe(2);
    expect((look.yAxis as unknown[]).length).toBe(1);
    expect((look.legend as { textStyle: { color: string } }[])[0]!.textStyle.color).toBe('#1f2328');
  });
});

describe('a chart exported from the dark theme', () => {
  const dark = { ...palette(['#3987e5', '#d95926']), observed: '#e5e8eb', tick: '#9aa4ae', grid: '#2b333b' };
  const light = { ...palette(['#2a78d6', '#eb6834']), observed: '#1f2328' };

  it('draws every colour of the screen palette in the light palette, leaving other colours and functions be', () => {
    const formatter = () => 'x';
    const option = {
      series: [
        { name: 'Observed', color: '#E5E8EB', lineStyle: { type: 'dashed' } },
        { name: 'Simulated', color: '#3987e5', data: [['2000-01-01', 1]] },
        { name: 'Band', itemStyle: { color: '#123456' } },
      ],
      xAxis: { axisLabel: { color: '#9aa4ae', formatter } },
    };
    const out = withColours(option, colourSwaps(dark, light));
    expect(out.series.map((s) => ('color' in s ? s.color : s.itemStyle.color))).toEqual(['#1f2328', '#2a78d6', '#123456']);
    expect(out.series[1]!.data).toEqual([['2000-01-01', 1]]);
    expect(out.xAxis.axisLabel).toEqual({ color: '#777777', formatter });
    expect(withColours(option, colourSwaps(light, light))).toBe(option);
  });
});

describe('days typed in the user\u2019s date format', () => {
  it.each([
    ['02/03/1996', 'DD/MM/YYYY', '1996-03-02'],
    ['02/03/1996', 'MM/DD/YYYY', '1996-02-03'],
    ['2.3.1996', 'DD/MM/YYYY', '1996-03-02'],
    ['1996-03-02', 'DD/MM/YYYY', '1996-03-02'],
    ['1996-03-02', 'YYYY-MM-DD', '1996-03-02'],
    [' 29/02/2000 ', 'DD/MM/YYYY', '2000-02-29'],
    ['29/02/1900', 'DD/MM/YYYY', undefined],
    ['31/04/2001', 'DD/MM/YYYY', undefined],
    ['13/13/2001', 'DD/MM/YYYY', undefined],
    ['02/03/96', 'DD/MM/YYYY', undefined],
    ['1996-03', 'YYYY-MM-DD', undefined],
    ['tomorrow', 'YYYY-MM-DD', undefined],
  ] as const)('%s as %s', (text, format, day) => {
    expect(parseDay(text, format)).toBe(day);
  });

  it('rewrites the days in a server text and leaves other numbers be', () => {
    const formats = { date: 'DD/MM/YYYY', time: '24h' } as const;
    expect(datesInText('a.rvp was saved at 17:50 UTC, after the last run at 17:47 UTC on 2026-12-24.', formats)).toBe('a.rvp was saved at 17:50 UTC, after the last run at 17:47 UTC on 24/12/2026.');
    expect(datesInText('1954-01-01 to 2010-12-31; id 2026-12-24-17 stays', formats)).toBe('01/01/1954 to 31/12/2010; id 2026-12-24-17 stays');
    expect(datesInText('2026-12-24', readDateFormats(undefined))).toBe('2026-12-24');
  });
});
