import { onUnlessFalse } from '../../../lib/preferences';
import { NumberRow, ResetButton, SectionHeader, SelectRow, SettingsPanel, SwitchRow } from '../controls';
import type { SectionEditor } from '../workingCopy';
import { CHART_TYPES, shownChartType } from './options';

const CURVES = [
  { value: 'monotone', label: 'Smooth' },
  { value: 'linear', label: 'Linear' },
  { value: 'step', label: 'Step' },
  { value: 'stepBefore', label: 'Step before' },
  { value: 'stepAfter', label: 'Step after' },
];

const num = (value: unknown, fallback: number) => (typeof value === 'number' ? value : fallback);

export function VisualizationSection({ editor }: { editor: SectionEditor }) {
  const curve = editor.get('line_curve');
  return (
    <>
      <SectionHeader title="Visualization" description="Charts and results display" actions={<ResetButton onClick={editor.reset} />} />
      <SettingsPanel>
        <SelectRow
          label="First chart"
          description="The chart Results shows when you open it"
          value={shownChartType(editor.get('default_chart_type'))}
          data={CHART_TYPES}
          onChange={(v) => editor.set('default_chart_type', v)}
        />
        <SwitchRow label="Show grid lines" checked={onUnlessFalse(editor.get('show_grid'))} onChange={(v) => editor.set('show_grid', v)} />
        <SwitchRow label="Show legend" checked={onUnlessFalse(editor.get('show_legend'))} onChange={(v) => editor.set('show_legend', v)} />
        <NumberRow label="Line thickness" min={1} max={8} step={0.5} value={num(editor.get('line_stroke_width'), 2)} onChange={(v) => editor.set('line_stroke_width', v)} />
        <SelectRow
          label="Line curve"
          value={CURVES.some((c) => c.value === curve) ? (curve as string) : 'monotone'}
          data={CURVES}
          onChange={(v) => editor.set('line_curve', v)}
        />
        <SwitchRow label="Animations" checked={onUnlessFalse(editor.get('animation'))} onChange={(v) => editor.set('animation', v)} />
        <NumberRow
          label="Export DPI"
          description="Resolution of charts exported as PNG from Results"
          min={72}
          max={600}
          step={10}
          value={num(editor.get('export_dpi'), 150)}
          onChange={(v) => editor.set('export_dpi', v)}
        />
      </SettingsPanel>
    </>
  );
}
