import { onlyWhenTrue } from '../../../lib/preferences';
import { NumberRow, ResetButton, SectionHeader, SelectRow, SettingsPanel, SwitchRow } from '../controls';
import type { SectionEditor } from '../workingCopy';

const CALENDARS = [
  { value: 'gregorian', label: 'Gregorian' },
  { value: 'proleptic_gregorian', label: 'Proleptic Gregorian' },
  { value: '365_day', label: '365-day (no leap)' },
  { value: '360_day', label: '360-day' },
  { value: 'julian', label: 'Julian' },
];

const shownCalendar = (value: unknown) =>
  typeof value === 'string' && CALENDARS.some((c) => c.value === value) ? value : 'gregorian';

export function SimulationSection({ editor }: { editor: SectionEditor }) {
  const runs = editor.get('max_parallel_runs');
  const limit = editor.get('run_time_limit_minutes');
  return (
    <>
      <SectionHeader title="Simulation" description="Run and execution defaults" actions={<ResetButton onClick={editor.reset} />} />
      <SettingsPanel>
        <SwitchRow label="Open Results after a run" checked={onlyWhenTrue(editor.get('auto_open_results'))} onChange={(v) => editor.set('auto_open_results', v)} />
        <NumberRow
          label="Max parallel runs"
          description="Number of concurrent simulation runs"
          min={1}
          max={32}
          value={typeof runs === 'number' ? runs : 1}
          onChange={(v) => editor.set('max_parallel_runs', v)}
        />
        <NumberRow
          label="Run time limit"
          description="Minutes; 0 means no limit"
          min={0}
          max={1440}
          step={5}
          value={typeof limit === 'number' ? limit : 0}
          onChange={(v) => editor.set('run_time_limit_minutes', Math.max(0, v))}
        />
        <SelectRow
          label="Calendar"
          description="Default calendar for new or empty RVI files"
          value={shownCalendar(editor.get('calendar'))}
          data={CALENDARS}
          onChange={(v) => editor.set('calendar', v)}
        />
      </SettingsPanel>
    </>
  );
}
