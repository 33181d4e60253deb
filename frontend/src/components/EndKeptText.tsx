// A name cut in its middle when it does not fit: its start ends in an ellipsis while its end,
// which tells one of a series of similar file names from the others, stays whole. The full
// name is on hover.
import { Text, type TextProps, VisuallyHidden } from '@mantine/core';
import { Fragment } from 'react';

/** The part of a name kept whole at its end: its last characters, from a separator where one is near. */
export function keptEnd(name: string, length = 16): string {
  if (name.length <= length) return name;
  const tail = name.slice(-length);
  const cut = tail.search(/[_\-. ]/);
  return cut > 0 && cut < length - 6 ? tail.slice(cut) : tail;
}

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
    const breaks = piece !== '' && (i === extension || /[_\- ]/.test(before) || (/[a-z]/.test(before) && /[A-Z]/.test(c)));
    if (breaks) {
      pieces.push(piece);
      piece = '';
    }
    piece += c;
  }
  if (piece !== '') pieces.push(piece);
  return pieces;
}

/** The pieces of a name with a break opportunity between each two. */
function Pieces({ text }: { text: string }) {
  return namePieces(text).map((piece, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      <span className="name-piece">{piece}</span>
    </Fragment>
  ));
}

export function EndKeptText({ text, ...props }: { text: string } & TextProps) {
  const end = keptEnd(text);
  const start = text.slice(0, text.length - end.length);
  return (
    <Text {...props} className="end-kept-text" title={text} component="span">
      {/* The two parts are laid out apart; the name is read once, whole. */}
      {start && (
        <span className="end-kept-start" aria-hidden>
          <Pieces text={start} />
        </span>
      )}
      {start && <wbr />}
      <span className="end-kept-end" aria-hidden>
        <Pieces text={end} />
      </span>
      <VisuallyHidden>{text}</VisuallyHidden>
    </Text>
  );
}
