import { Alert, ColorInput, Group, SimpleGrid, TextInput, Tooltip, UnstyledButton } from '@mantine/core';

import { CodePreview } from '../../../components/code/CodePreview';
import { SYNTAX_SCHEMES, TOKEN_CLASSES, TOKEN_EXAMPLES, schemeColours } from '../../../components/code/ravenSyntax';
import { contrastRatio, isValidColor, normalizeColor } from '../../../lib/theme/color';
import { onlyWhenTrue, onUnlessFalse, type Preferences } from '../../../lib/preferences';
import { NumberRow, ResetButton, SectionHeader, SelectRow, SettingRow, SettingsPanel, SwitchRow } from '../controls';
import type { SectionEditor } from '../workingCopy';

const FONTS = ['default', 'Cascadia Code', 'Consolas', 'Fira Code', 'JetBrains Mono', 'Menlo', 'Source Code Pro'];
const LIGHT_EDITOR = '#ffffff';
const DARK_EDITOR = '#17212b';

const SAMPLE = `# Simple lumped HBV model
:StartDate       2000-01-01 00:00:00
:Duration        365
:SoilModel       SOIL_MULTILAYER 3

:HydrologicProcesses
  :Precipitation   PRECIP_RAVEN       ATMOS_PRECIP  MULTIPLE
  :Infiltration    INF_HBV            PONDED_WATER  MULTIPLE
  :Baseflow        BASE_POWER_LAW     SOIL[1]       SURFACE_WATER
:EndHydrologicProcesses
:GlobalParameter RAINSNOW_TEMP 0.15
`;

/** "light", "dark" or "light and dark": the backgrounds a custom colour is hard to read on. */
function hardToRead(colours: string[]): string | null {
  const valid = colours.filter(isValidColor).map((c) => normalizeColor(c)!);
  const light = valid.some((c) => contrastRatio(c, LIGHT_EDITOR) < 3);
  const dark = valid.some((c) => contrastRatio(c, DARK_EDITOR) < 3);
  if (light && dark) return 'light and dark';
  return light ? 'light' : dark ? 'dark' : null;
}

export function EditorSection({ editor }: { editor: SectionEditor }) {
  const prefs = editor.prefs;
  const family = typeof prefs.font_family === 'string' ? prefs.font_family : 'default';
  const knownFont = FONTS.includes(family);
  const scheme = typeof prefs.syntax_theme === 'string' && SYNTAX_SCHEMES[prefs.syntax_theme] ? prefs.syntax_theme : 'default';
  const custom = (prefs.syntax_colors && typeof prefs.syntax_colors === 'object' ? prefs.syntax_colors : {}) as Preferences;
  const colours = schemeColours(scheme, custom);
  const warning = scheme === 'custom' ? hardToRead(TOKEN_CLASSES.map((t) => colours[t])) : null;
  const num = (key: string, fallback: number) => (typeof prefs[key] === 'number' ? (prefs[key] as number) : fallback);

  return (
    <>
      <SectionHeader title="Editor" description="Code and visual editor defaults" actions={<ResetButton onClick={editor.reset} />} />
      <SettingsPanel title="Text">
        <SelectRow
          label="Tab size"
          value={String(num('tab_size', 2))}
          data={['2', '4', '8'].map((v) => ({ value: v, label: `${v} spaces` }))}
          onChange={(v) => editor.set('tab_size', Number(v))}
        />
        <SwitchRow label="Show line numbers" checked={onUnlessFalse(prefs.show_line_numbers)} onChange={(v) => editor.set('show_line_numbers', v)} />
        <SwitchRow label="Word wrap" checked={onlyWhenTrue(prefs.word_wrap)} onChange={(v) => editor.set('word_wrap', v)} />
        <SwitchRow label="Highlight active line" checked={onUnlessFalse(prefs.highlight_active_line)} onChange={(v) => editor.set('highlight_active_line', v)} />
        <SwitchRow label="Show whitespace" checked={onlyWhenTrue(prefs.show_whitespace)} onChange={(v) => editor.set('show_whitespace', v)} />
        <SelectRow
          label="Font"
          value={knownFont ? family : 'custom'}
          data={[...FONTS.map((f) => ({ value: f, label: f === 'default' ? 'Default' : f })), { value: 'custom', label: 'Other…' }]}
          onChange={(v) => {
            editor.set('font_family', v);
          }}
        />
        {!knownFont && (
          <SettingRow label="Font name">
            <TextInput
              aria-label="Font name"
              w={220}
              value={typeof prefs.custom_font === 'string' ? prefs.custom_font : ''}
              onChange={(event) => editor.set('custom_font', event.currentTarget.value)}
            />
          </SettingRow>
        )}
        <NumberRow label="Font size" min={9} max={24} value={num('font_size', 13)} onChange={(v) => editor.set('font_size', v)} />
        <SelectRow
          label="Line spacing"
          value={['compact', 'default', 'relaxed'].includes(String(prefs.line_height)) ? String(prefs.line_height) : 'default'}
          data={[
            { value: 'compact', label: 'Compact' },
            { value: 'default', label: 'Default' },
            { value: 'relaxed', label: 'Relaxed' },
          ]}
          onChange={(v) => editor.set('line_height', v)}
        />
        <SwitchRow label="Ligatures" checked={onUnlessFalse(prefs.ligatures)} onChange={(v) => editor.set('ligatures', v)} />
      </SettingsPanel>
      <SettingsPanel title="Syntax colors">
        <SettingRow label="Syntax colors">
          <Group gap={6}>
            {Object.entries(SYNTAX_SCHEMES).map(([id, entry]) => (
              <Tooltip key={id} label={entry.label}>
                <UnstyledButton
                  className="scheme-swatch"
                  data-active={scheme === id || undefined}
                  aria-label={entry.label}
                  onClick={() => editor.set('syntax_theme', id)}
                >
                  {TOKEN_CLASSES.slice(0, 4).map((t) => (
                    <span key={t} style={{ background: schemeColours(id, custom)[t] }} />
                  ))}
                </UnstyledButton>
              </Tooltip>
            ))}
          </Group>
        </SettingRow>
        {scheme === 'custom' && (
          <SimpleGrid cols={2} spacing="sm" py="sm">
            {TOKEN_CLASSES.map((t) => (
              <ColorInput
                key={t}
                size="xs"
                label={`${TOKEN_EXAMPLES[t][0]} · ${TOKEN_EXAMPLES[t][1]}`}
                value={colours[t]}
                onChange={(value) => editor.set('syntax_colors', { ...custom, [t]: value })}
                popoverProps={{ zIndex: 500 }}
              />
            ))}
          </SimpleGrid>
        )}
        {warning && (
          <Alert color="yellow" variant="light" my="xs">
            Some colors are hard to read on the {warning} background. The same colors are used in light and dark mode.
          </Alert>
        )}
        <SwitchRow label="Italic comments" checked={onlyWhenTrue(prefs.italic_comments)} onChange={(v) => editor.set('italic_comments', v)} />
        <SwitchRow label="Bold commands" checked={onlyWhenTrue(prefs.bold_commands)} onChange={(v) => editor.set('bold_commands', v)} />
      </SettingsPanel>
      <SettingsPanel title="Preview">
        <CodePreview text={SAMPLE} editor={prefs} />
      </SettingsPanel>
    </>
  );
}
