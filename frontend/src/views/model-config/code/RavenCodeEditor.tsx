// The source editor of Raven files: the "raven" tokenizer, block folding and the user's
// editor preferences. Every change is handed to `onChange`.
import { defaultKeymap, history, historyKeymap, indentLess } from '@codemirror/commands';
import { codeFolding, foldGutter, foldKeymap, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, openSearchPanel, search, searchKeymap } from '@codemirror/search';
import { Compartment, EditorState, type Extension, type Text } from '@codemirror/state';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, highlightWhitespace, keymap, lineNumbers, placeholder } from '@codemirror/view';
import { useEffect, useId, useRef, useState } from 'react';

import { schemeColours } from '../../../components/code/ravenSyntax';
import type { Preferences } from '../../../lib/preferences';
import { RAVEN_TOKEN_CLASSES, ravenSupport, ravenTags } from './ravenLanguage';

const LINE_HEIGHTS: Record<string, string> = { compact: '1.35', default: '1.5', relaxed: '1.7' };

export function editorFontSize(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 13;
  return Math.min(24, Math.max(9, n));
}

export function editorTabSize(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(1, Math.floor(value)) : 2;
}

/** A named font, or the custom name reduced to safe characters, then the monospace font. */
export function editorFontStack(editor: Preferences): string {
  const fallback = 'var(--mantine-font-family-monospace)';
  const family = editor.font_family;
  if (family === 'custom') {
    const name = String(editor.custom_font ?? '').replace(/[^A-Za-z0-9 ._-]/g, '').slice(0, 60).trim();
    return name ? `"${name}", ${fallback}` : fallback;
  }
  if (typeof family === 'string' && family !== 'default' && family !== '') return `"${family.replace(/"/g, '')}", ${fallback}`;
  return fallback;
}

function preferenceExtensions(editor: Preferences): Extension[] {
  const colours = schemeColours(typeof editor.syntax_theme === 'string' ? editor.syntax_theme : 'default', (editor.syntax_colors ?? {}) as Preferences);
  const tab = editorTabSize(editor.tab_size);
  const style = HighlightStyle.define(
    RAVEN_TOKEN_CLASSES.map((name) => ({
      tag: ravenTags[name],
      color: colours[name],
      fontStyle: name === 'comment' && editor.italic_comments === true ? 'italic' : undefined,
      fontWeight: (name === 'directive' || name === 'delimiter') && editor.bold_commands === true ? '600' : undefined,
    })),
  );
  const out: Extension[] = [
    syntaxHighlighting(style),
    EditorState.tabSize.of(tab),
    keymap.of([
      { key: 'Tab', run: (view) => (view.dispatch(view.state.replaceSelection(' '.repeat(tab))), true), shift: indentLess },
    ]),
    EditorView.theme({
      '&': { fontSize: `${editorFontSize(editor.font_size)}px`, background: 'var(--field)', color: 'var(--foreground)', height: '100%' },
      '.cm-scroller': {
        fontFamily: editorFontStack(editor),
        lineHeight: LINE_HEIGHTS[String(editor.line_height)] ?? '1.5',
        fontVariantLigatures: editor.ligatures === false ? 'none' : 'normal',
      },
      '.cm-gutters': { background: 'var(--surface-2)', color: 'var(--muted-foreground)', border: 'none' },
      '.cm-activeLine, .cm-activeLineGutter': { background: 'color-mix(in oklab, var(--primary) 8%, transparent)' },
      '.cm-foldPlaceholder': { background: 'var(--surface-2)', border: '1px solid var(--border)', color: 'var(--muted-foreground)' },
      '.cm-panels': { background: 'var(--surface-2)', color: 'var(--foreground)', borderColor: 'var(--border)' },
      '.cm-panel.cm-search input, .cm-panel.cm-search button': { color: 'var(--foreground)', background: 'var(--field)', border: '1px solid var(--border)' },
      '.cm-panel.cm-search label': { color: 'var(--foreground)' },
      '.cm-searchMatch': { background: 'color-mix(in oklab, var(--primary) 22%, transparent)' },
      '.cm-searchMatch-selected': { background: 'color-mix(in oklab, var(--primary) 45%, transparent)' },
    }),
  ];
  if (editor.show_line_numbers !== false) out.push(lineNumbers());
  out.push(foldGutter());
  if (editor.highlight_active_line !== false) out.push(highlightActiveLine(), highlightActiveLineGutter());
  if (editor.word_wrap === true) out.push(EditorView.lineWrapping);
  if (editor.show_whitespace === true) out.push(highlightWhitespace());
  return out;
}

/** Ctrl+H: the search panel with the focus in its replace field (the find field of a read-only file). */
function openReplace(view: EditorView): boolean {
  openSearchPanel(view);
  const field = view.dom.querySelector<HTMLInputElement>('.cm-search input[name="replace"]');
  if (field) {
    field.focus();
    field.select();
  }
  return true;
}

/**
 * The change that turns `from` into `to` over the stretch where they differ only, so that a
 * new value from outside (a save, a revert) leaves the caret and the view where they were
 * outside that stretch.
 */
export function differingStretch(from: Text, to: Text): { from: number; to: number; insert: Text } | null {
  const a = from.toString();
  const b = to.toString();
  if (a === b) return null;
  const limit = Math.min(a.length, b.length);
  let start = 0;
  while (start < limit && a.charCodeAt(start) === b.charCodeAt(start)) start += 1;
  let end = 0;
  while (end < limit - start && a.charCodeAt(a.length - 1 - end) === b.charCodeAt(b.length - 1 - end)) end += 1;
  return { from: start, to: a.length - end, insert: to.slice(start, b.length - end) };
}

export interface RavenCodeEditorProps {
  value: string;
  onChange(text: string): void;
  editor: Preferences;
  readOnly?: boolean;
}

// Tab indents inside the editor; Escape then Tab (within two seconds) moves the focus on.
const LEAVE_HINT = 'Esc then Tab to move on';
const HINT_BAR = { position: 'sticky', top: 6, height: 0, zIndex: 5, justifyContent: 'flex-end', pointerEvents: 'none' } as const;
const HINT_STYLE = {
  marginRight: 8,
  height: 'fit-content',
  padding: '2px 6px',
  borderRadius: 4,
  fontSize: 11,
  background: 'var(--surface-2)',
  color: 'var(--muted-foreground)',
  border: '1px solid var(--border)',
} as const;

export function RavenCodeEditor({ value, onChange, editor, readOnly = false }: RavenCodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const hintId = useId();
  const [focused, setFocused] = useState(false);
  const view = useRef<EditorView | null>(null);
  const prefs = useRef(new Compartment());
  const editable = useRef(new Compartment());
  const changed = useRef(onChange);
  changed.current = onChange;

  useEffect(() => {
    if (!host.current) return undefined;
    const created = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: value,
        extensions: [
          // A CRLF file keeps CRLF: the document joins its lines the way the file does.
          EditorState.lineSeparator.of(value.includes('\r\n') ? '\r\n' : '\n'),
          history(),
          codeFolding(),
          ravenSupport(),
          placeholder('Enter your Raven configuration here...'),
          EditorView.contentAttributes.of({ 'aria-describedby': hintId }),
          search({ top: true }),
          highlightSelectionMatches(),
          keymap.of([...searchKeymap, { key: 'Mod-h', run: openReplace, preventDefault: true }, ...foldKeymap, ...historyKeymap, ...defaultKeymap]),
          prefs.current.of(preferenceExtensions(editor)),
          editable.current.of([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) changed.current(update.state.sliceDoc());
          }),
        ],
      }),
    });
    view.current = created;
    return () => {
      created.destroy();
      view.current = null;
    };
    // The view is made once; later props arrive through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    view.current?.dispatch({ effects: prefs.current.reconfigure(preferenceExtensions(editor)) });
  }, [editor]);

  useEffect(() => {
    view.current?.dispatch({ effects: editable.current.reconfigure([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]) });
  }, [readOnly]);

  useEffect(() => {
    const current = view.current;
    // sliceDoc joins lines with the document's own separator; doc.toString() always uses LF.
    if (!current || current.state.sliceDoc() === value) return;
    const change = differingStretch(current.state.doc, current.state.toText(value));
    if (change) current.dispatch({ changes: change });
  }, [value]);

  return (
    <div
      className="raven-code-editor"
      data-testid="raven-code-editor"
      style={{ height: '100%' }}
      onFocus={() => setFocused(true)}
      onBlur={(event) => setFocused(event.currentTarget.contains(event.relatedTarget as Node | null))}
    >
      {/* Held at the top of the view while the long editor scrolls under it; read out as the
          editor's description while hidden too. */}
      <div style={{ ...HINT_BAR, display: focused ? 'flex' : 'none' }}>
        <span id={hintId} style={HINT_STYLE}>
          {LEAVE_HINT}
        </span>
      </div>
      <div ref={host} style={{ height: '100%' }} />
    </div>
  );
}
