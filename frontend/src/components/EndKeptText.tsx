// A name cut in its middle when it does not fit: its start ends in an ellipsis while its end,
// which tells one of a series of similar file names from the others, stays whole. The full
// name is on hover.
import { Text, type TextProps, VisuallyHidden } from '@mantine/core';

/** The part of a name kept whole at its end: its last characters, from a separator where one is near. */
export function keptEnd(name: string, length = 16): string {
  if (name.length <= length) return name;
  const tail = name.slice(-length);
  const cut = tail.search(/[_\-. ]/);
  return cut > 0 && cut < length - 6 ? tail.slice(cut) : tail;
}

export function EndKeptText({ text, ...props }: { text: string } & TextProps) {
  const end = keptEnd(text);
  const start = text.slice(0, text.length - end.length);
  return (
    <Text {...props} className="end-kept-text" title={text} component="span">
      {/* The two parts are laid out apart; the name is read once, whole. */}
      {start && (
        <span className="end-kept-start" aria-hidden>
          {start}
        </span>
      )}
      <span className="end-kept-end" aria-hidden>
        {end}
      </span>
      <VisuallyHidden>{text}</VisuallyHidden>
    </Text>
  );
}
