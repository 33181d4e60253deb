import { NumberRow, ResetButton, SectionHeader, SelectRow, SettingsPanel } from '../controls';
import type { SectionEditor } from '../workingCopy';
import { DATE_FORMATS, TIMESTAMP_FORMATS } from './options';

const DELIMITERS = [
  { value: 'comma', label: 'Comma (,)' },
  { value: 'semicolon', label: 'Semicolon (;)' },
  { value: 'tab', label: 'Tab' },
  { value: 'space', label: 'Space' },
];

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

export function DataFormatsSection({ editor }: { editor: SectionEditor }) {
  const precision = editor.get('number_precision');
  return (
    <>
      <SectionHeader title="Data formats" description="Import and display conventions" actions={<ResetButton onClick={editor.reset} />} />
      <SettingsPanel>
        <NumberRow label="Number precision" min={0} max={12} value={typeof precision === 'number' ? precision : 4} onChange={(v) => editor.set('number_precision', v)} />
        <SelectRow label="Date format" value={text(editor.get('date_format'), 'YYYY-MM-DD')} data={DATE_FORMATS} onChange={(v) => editor.set('date_format', v)} />
        <SelectRow label="Timestamp format" value={text(editor.get('timestamp_format'), '24h')} data={TIMESTAMP_FORMATS} onChange={(v) => editor.set('timestamp_format', v)} />
        <SelectRow label="CSV delimiter" value={text(editor.get('csv_delimiter'), 'comma')} data={DELIMITERS} onChange={(v) => editor.set('csv_delimiter', v)} />
      </SettingsPanel>
    </>
  );
}
