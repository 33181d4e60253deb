// A file name on as many lines as it needs, broken only between its pieces (after a
// separator, before its extension, between words), never inside a word: a model's file
// names differ by their starts as often as by their ends (raven-hbv-salmon.rvi beside
// raven-gr4j-salmon.rvi), so neither end is cut. A word wider than the line ends in "…";
// the whole name is on hover.
import { Text, type TextProps, VisuallyHidden } from '@mantine/core';
import { Fragment } from 'react';

// Bidirectional embeddings, overrides and isolates: drawn as they stand, "gauge\u202Etxt.rvt"
// reads "gaugetvr.txt".
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** The name as drawn: without the controls that would reorder its characters on screen. */
export const shownName = (name: string) => name.replace(BIDI_CONTROLS, '');

/**
 * A file name in the pieces a line may break between, where the name wraps: after each
 * separator, before its extension, and where a lower-case letter meets a capital
 * ("Irondequoit", "Gauge", ".rvt"), so that no word is split.
 */
export function namePieces(name: string): string[] {
  const extension = name.lastIndexOf('.');
  const pieces: string[] = [];
  let piece = '';
  for (let i = 0; i < name.length; i += 1) {
    const c = name[i]!;
    const before = i > 0 ? name[i - 1]! : '';
    const breaks = piece !== '' && (i === extension || /[_\- /]/.test(before) || (/[a-z]/.test(before) && /[A-Z]/.test(c)));
    if (breaks) {
      pieces.push(piece);
      piece = '';
    }
    piece += c;
  }
  if (piece !== '') pieces.push(piece);
  return pieces;
}

export function WrappedName({ text, ...props }: { text: string } & TextProps) {
  const shown = shownName(text);
  return (
    <Text {...props} className="wrapped-name" title={shown} component="span">
      {/* Laid out in pieces; the name is read once, whole. */}
      <span aria-hidden>
        {namePieces(shown).map((piece, i) => (
          <Fragment key={i}>
            {i > 0 && <wbr />}
            {piece}
          </Fragment>
        ))}
      </span>
      <VisuallyHidden>{shown}</VisuallyHidden>
    </Text>
  );
}
