// A read-only code view that shows text in the user's editor preferences.
import { EditorState } from '@codemirror/state';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, highlightWhitespace, lineNumbers } from '@codemirror/view';
import { useEffect, useRef } from 'react';

import type { Preferences } from '../../lib/preferences';
import { ravenHighlighting, schemeColours } from './ravenSyntax';

const LINE_HEIGHTS: Record<string, string> = { compact: '1.3', default: '1.55', relaxed: '1.8' };

function fontStack(editor: Preferences): string {
  const family = editor.font_family;
  const fallback = 'var(--mantine-font-family-monospace)';
  if (family === 'custom' && typeof editor.custom_font === 'string' && editor.custom_font) return `"${editor.custom_font}", ${fallback}`;
  if (typeof family === 'string' && family !== 'default' && family !== 'custom') return `"${family}", ${fallback}`;
  return fallback;
}

export function CodePreview({ text, editor }: { text: string; editor: Preferences }) {
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!host.current) return undefined;
    const colours = schemeColours(typeof editor.syntax_theme === 'string' ? editor.syntax_theme : 'default', (editor.syntax_colors ?? {}) as Preferences);
    const extensions = [
      EditorState.readOnly.of(true),
      EditorView.editable.of(false),
      EditorState.tabSize.of(typeof editor.tab_size === 'number' ? editor.tab_size : 2),
      ravenHighlighting(colours, { italicComments: editor.italic_comments === true, boldCommands: editor.bold_commands === true }),
      EditorView.theme({
        '&': { fontSize: `${typeof editor.font_size === 'number' ? editor.font_size : 13}px`, background: 'var(--field)', color: 'var(--foreground)' },
        '.cm-scroller': {
          fontFamily: fontStack(editor),
          lineHeight: LINE_HEIGHTS[String(editor.line_height)] ?? '1.55',
          fontVariantLigatures: editor.ligatures === false ? 'none' : 'normal',
        },
        '.cm-gutters': { background: 'var(--surface-2)', color: 'var(--muted-foreground)', border: 'none' },
        '.cm-activeLine, .cm-activeLineGutter': { background: 'color-mix(in oklab, var(--primary) 8%, transparent)' },
      }),
    ];
    if (editor.show_line_numbers !== false) extensions.push(lineNumbers());
    if (editor.highlight_active_line !== false) extensions.push(highlightActiveLine(), highlightActiveLineGutter());
    if (editor.word_wrap === true) extensions.push(EditorView.lineWrapping);
    if (editor.show_whitespace === true) extensions.push(highlightWhitespace());
    const view = new EditorView({ parent: host.current, state: EditorState.create({ doc: text, extensions }) });
    return () => view.destroy();
  }, [text, editor]);

  return <div ref={host} className="code-preview" />;
}
