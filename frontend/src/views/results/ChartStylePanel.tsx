// The chart style beside the charts: colours, labels and text, lines and grid. Changes show
// at once; sliders preview while dragged and are saved when released.
import { Button, ColorInput, Divider, Group, Popover, ScrollArea, SegmentedControl, Select, Slider, Stack, Switch, Text, TextInput } from '@mantine/core';
import { IconPalette } from '@tabler/icons-react';
import type { ReactNode } from 'react';

import { useSettingsDialog } from '../../app/contexts/SettingsDialogProvider';
import { type NumberRange, sixColours, STYLE_RANGES } from '../../components/charts/chartPrefs';
import { useResultsPage } from './ResultsContext';
import { displayName } from './series';

const CURVES = [
  { value: 'monotone', label: 'Smooth' },
  { value: 'linear', label: 'Linear' },
  { value: 'step', label: 'Step' },
  { value: 'stepBefore', label: 'Step before' },
  { value: 'stepAfter', label: 'Step after' },
];

const rawText = (value: unknown) => (typeof value === 'string' ? value : '');

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div>
      <Divider label={title} labelPosition="left" my="xs" />
      <Stack gap="xs">{children}</Stack>
    </div>
  );
}

function StyleSlider({ label, keyName, value, range }: { label: string; keyName: string; value: number; range: NumberRange }) {
  const { chartStyle } = useResultsPage();
  return (
    <div>
      <Text size="xs" mb={2}>
        {label}
      </Text>
      <Slider
        size="sm"
        min={range.min}
        max={range.max}
        step={range.step}
        value={value}
        label={(v) => String(v)}
        aria-label={label}
        onChange={(v) => chartStyle.set(keyName, v, { preview: true })}
        onChangeEnd={(v) => chartStyle.set(keyName, v)}
      />
    </div>
  );
}

function Toggle({ label, keyName, checked }: { label: string; keyName: string; checked: boolean }) {
  const { chartStyle } = useResultsPage();
  return <Switch size="xs" label={label} checked={checked} onChange={(e) => chartStyle.set(keyName, e.currentTarget.checked)} />;
}

const LEGEND_POSITIONS = [
  { value: 'bottom', label: 'Bottom' },
  { value: 'top', label: 'Top' },
  { value: 'right', label: 'Right' },
];
const GRID_STYLES = [
  { value: 'dashed', label: 'Dashed' },
  { value: 'solid', label: 'Solid' },
  { value: 'dotted', label: 'Dotted' },
];

function Choice({ label, keyName, value, options }: { label: string; keyName: string; value: string; options: { value: string; label: string }[] }) {
  const { chartStyle } = useResultsPage();
  return (
    <div>
      <Text size="xs" mb={2}>
        {label}
      </Text>
      <SegmentedControl size="xs" fullWidth value={value} onChange={(v) => chartStyle.set(keyName, v)} data={options} />
    </div>
  );
}

export function ChartStylePanel({ variables }: { variables: readonly string[] }) {
  const { chartStyle, chart, chartType } = useResultsPage();
  const { openSettings } = useSettingsDialog();
  const s = chartStyle.style;
  const set = chartStyle.set;
  const showOpacity = chartType === 'scatter' || chartType === 'hydrograph';
  return (
    <Popover position="bottom-end" width={340} shadow="md" withinPortal trapFocus={false}>
      <Popover.Target>
        <Button variant="default" size="xs" leftSection={<IconPalette size={14} />} data-testid="chart-style">
          Chart style
        </Button>
      </Popover.Target>
      <Popover.Dropdown data-testid="chart-style-panel">
        <Group justify="space-between" mb={4}>
          <Text fw={600} size="sm">
            Style
          </Text>
          <Button size="compact-xs" variant="subtle" onClick={chartStyle.reset}>
            Reset
          </Button>
        </Group>
        <ScrollArea.Autosize mah="65vh" type="auto">
          <Stack gap="xs" pr="xs">
            <Section title="Colors">
              <div>
                <Group justify="space-between" wrap="nowrap">
                  <Text size="xs" fw={500}>
                    Palette
                  </Text>
                  <Button size="compact-xs" variant="light" onClick={() => openSettings({ tab: 'appearance' })}>
                    Change
                  </Button>
                </Group>
                <Text size="xs" c="dimmed">
                  Shared by every chart. Change it under Settings → Appearance.
                </Text>
                <Group gap={3} mt={4}>
                  {sixColours(chart.palette).map((colour, i) => (
                    <span key={i} className="series-swatch series-swatch-wide" style={{ background: colour }} />
                  ))}
                </Group>
              </div>
              <div>
                <Group justify="space-between" wrap="nowrap">
                  <Text size="xs" fw={500}>
                    Per-series colors
                  </Text>
                  <Button size="compact-xs" variant="subtle" onClick={() => set('custom_series_colors', null)} disabled={Object.keys(s.seriesColors).length === 0}>
                    Reset colors
                  </Button>
                </Group>
                <Stack gap={4} mt={4}>
                  {variables.map((variable) => (
                    <ColorInput
                      key={variable}
                      size="xs"
                      label={displayName(variable)}
                      placeholder="Palette color"
                      value={s.seriesColors[variable] ?? ''}
                      popoverProps={{ withinPortal: true, zIndex: 400 }}
                      onChangeEnd={(colour) => set('custom_series_colors', { [variable]: colour || null })}
                    />
                  ))}
                </Stack>
              </div>
            </Section>
            <Section title="Labels and text">
              <Switch
                size="xs"
                label="Tick labels"
                checked={s.showXTickLabels && s.showYTickLabels}
                onChange={(e) => {
                  set('show_x_tick_labels', e.currentTarget.checked);
                  set('show_y_tick_labels', e.currentTarget.checked);
                }}
              />
              <Toggle label="X tick labels" keyName="show_x_tick_labels" checked={s.showXTickLabels} />
              <Toggle label="Y tick labels" keyName="show_y_tick_labels" checked={s.showYTickLabels} />
              <Toggle label="Axis titles" keyName="show_axis_labels" checked={s.showAxisLabels} />
              <Toggle label="Legend" keyName="show_legend" checked={s.showLegend} />
              <Choice label="Legend position" keyName="legend_position" value={s.legendPosition} options={LEGEND_POSITIONS} />
              <Toggle label="Tooltips" keyName="show_tooltips" checked={s.showTooltips} />
              <StyleSlider label="Tick font size" keyName="tick_font_size" value={s.tickFontSize} range={STYLE_RANGES.tick_font_size} />
              <StyleSlider label="Legend font size" keyName="legend_font_size" value={s.legendFontSize} range={STYLE_RANGES.legend_font_size} />
              <StyleSlider label="Axis title size" keyName="axis_label_font_size" value={s.axisLabelFontSize} range={STYLE_RANGES.axis_label_font_size} />
              <StyleSlider label="X label rotation" keyName="x_axis_label_rotation" value={s.xLabelRotation} range={STYLE_RANGES.x_axis_label_rotation} />
              <TextInput
                size="xs"
                label="Custom X-axis title"
                description="Leave blank for default"
                placeholder="Time"
                value={rawText(chartStyle.visualization.custom_x_axis_label)}
                onChange={(e) => set('custom_x_axis_label', e.currentTarget.value)}
              />
              <TextInput
                size="xs"
                label="Custom Y-axis title"
                description="Leave blank to use series unit"
                placeholder="Flow (m³/s)"
                value={rawText(chartStyle.visualization.custom_y_axis_label)}
                onChange={(e) => set('custom_y_axis_label', e.currentTarget.value)}
              />
            </Section>
            <Section title="Lines and grid">
              <StyleSlider label="Line thickness" keyName="line_stroke_width" value={s.lineWidth} range={STYLE_RANGES.line_stroke_width} />
              <Select size="xs" label="Line curve" data={CURVES} value={s.lineCurve} allowDeselect={false} comboboxProps={{ withinPortal: false }} onChange={(v) => v && set('line_curve', v)} />
              <Toggle label="Data points" keyName="show_data_points" checked={s.showDataPoints} />
              <StyleSlider label="Point size" keyName="point_size" value={s.pointSize} range={STYLE_RANGES.point_size} />
              {showOpacity && <StyleSlider label="Scatter opacity" keyName="scatter_opacity" value={s.scatterOpacity} range={STYLE_RANGES.scatter_opacity} />}
              <Toggle label="Grid lines" keyName="show_grid" checked={s.showGrid} />
              <Choice label="Grid style" keyName="grid_style" value={s.gridStyle} options={GRID_STYLES} />
              <Toggle label="Animations" keyName="animation" checked={s.animation} />
            </Section>
          </Stack>
        </ScrollArea.Autosize>
      </Popover.Dropdown>
    </Popover>
  );
}
