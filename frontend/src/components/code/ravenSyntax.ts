// Token classes of Raven input files for the code views, and the colour schemes of them.
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from '@codemirror/language';
import { type Extension } from '@codemirror/state';
import { Tag } from '@lezer/highlight';

import { STORAGES } from '../../lib/raven';

export const TOKEN_CLASSES = ['directive', 'delimiter', 'algorithm', 'storage', 'number', 'comment'] as const;
export type TokenClass = (typeof TOKEN_CLASSES)[number];

export const TOKEN_EXAMPLES: Record<TokenClass, [label: string, example: string]> = {
  directive: ['Directive', ':SoilModel'],
  delimiter: ['Block delimiter', ':EndHRUs'],
  algorithm: ['Algorithm', 'INF_HBV'],
  storage: ['Storage', 'SOIL[0]'],
  number: ['Number', '0.25'],
  comment: ['Comment', '# note'],
};

const tags = Object.fromEntries(TOKEN_CLASSES.map((name) => [name, Tag.define()])) as Record<TokenClass, Tag>;
const STORAGE_NAMES = new Set<string>(STORAGES.map((s) => s.replace(/\[\d+\]$/, '')));

const raven = StreamLanguage.define<null>({
  name: 'raven',
  startState: () => null,
  token(stream) {
    if (stream.eatSpace()) return null;
    if (stream.match(/^#.*/)) return 'comment';
    if (stream.match(/^:End\w*/i)) return 'delimiter';
    if (stream.match(/^:\w+/)) return 'directive';
    if (stream.match(/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?(?![\w.])/)) return 'number';
    const word = stream.match(/^[A-Z][A-Z0-9_]*(\[\d+\])?/) as RegExpMatchArray | null;
    if (word) return STORAGE_NAMES.has(word[0].replace(/\[\d+\]$/, '')) ? 'storage' : 'algorithm';
    stream.next();
    return null;
  },
  tokenTable: tags,
});

export const SYNTAX_SCHEMES: Record<string, { label: string; colours: Record<TokenClass, string> }> = {
  default: {
    label: 'Default',
    colours: { directive: '#2f6fe4', delimiter: '#7357d6', algorithm: '#0f7c86', storage: '#b35c00', number: '#c2410c', comment: '#7c8591' },
  },
  theme: {
    label: 'Theme',
    colours: { directive: 'var(--primary)', delimiter: 'var(--primary)', algorithm: 'var(--foreground)', storage: 'var(--chart-2)', number: 'var(--chart-4)', comment: 'var(--muted-foreground)' },
  },
  muted: {
    label: 'Muted',
    colours: { directive: '#5b6b82', delimiter: '#6b6382', algorithm: '#4f6f6f', storage: '#7a6a55', number: '#80644f', comment: '#9aa1a9' },
  },
  vivid: {
    label: 'Vivid',
    colours: { directive: '#0a6cff', delimiter: '#a100ff', algorithm: '#00a37a', storage: '#ff7a00', number: '#e6007a', comment: '#8a8f98' },
  },
  'high-contrast': {
    label: 'High contrast',
    colours: { directive: '#0047b3', delimiter: '#6a00b8', algorithm: '#006b4f', storage: '#9a4a00', number: '#b3002d', comment: '#5c636b' },
  },
  custom: {
    label: 'Custom',
    colours: { directive: '#2f6fe4', delimiter: '#7357d6', algorithm: '#0f7c86', storage: '#b35c00', number: '#c2410c', comment: '#7c8591' },
  },
};

export function schemeColours(scheme: string, custom: Record<string, unknown>): Record<TokenClass, string> {
  const base = (SYNTAX_SCHEMES[scheme] ?? SYNTAX_SCHEMES.default!).colours;
  if (scheme !== 'custom') return base;
  const out = { ...base };
  for (const name of TOKEN_CLASSES) if (typeof custom[name] === 'string') out[name] = custom[name] as string;
  return out;
}

export function ravenHighlighting(colours: Record<TokenClass, string>, options: { italicComments: boolean; boldCommands: boolean }): Extension {
  const style = HighlightStyle.define(
    TOKEN_CLASSES.map((name) => ({
      tag: tags[name],
      color: colours[name],
      fontStyle: name === 'comment' && options.italicComments ? 'italic' : undefined,
      fontWeight: (name === 'directive' || name === 'delimiter') && options.boldCommands ? '600' : undefined,
    })),
  );
  return [raven, syntaxHighlighting(style)];
}
