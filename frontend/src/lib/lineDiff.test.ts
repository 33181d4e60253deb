import { describe, expect, it } from 'vitest';

import { lineDiff } from './lineDiff';

const kinds = (theirs: string, mine: string) => lineDiff(theirs, mine).map((l) => `${l.kind[0]} ${l.text}`);

describe('the lines of two versions of a file', () => {
  it.each([
    ['the same text', 'a\nb\n', 'a\nb\n', ['s a', 's b']],
    ['one line changed in the middle', 'a\nb\nc\n', 'a\nB\nc\n', ['s a', 't b', 'm B', 's c']],
    ['a line added by each', 'a\nc\n', 'a\nb\nc\nd\n', ['s a', 'm b', 's c', 'm d']],
    ['a line removed', 'a\nb\nc', 'a\nc', ['s a', 't b', 's c']],
    ['CRLF against LF', 'a\r\nb\r\n', 'a\nb\n', ['s a', 's b']],
    ['an empty side', '', 'x\n', ['m x']],
  ])('%s', (_, theirs, mine, expected) => {
    expect(kinds(theirs, mine)).toEqual(expected);
  });

  it('keeps every line of both sides, in order', () => {
    const theirs = Array.from({ length: 200 }, (_, i) => `line ${i}`).join('\n');
    const mine = Array.from({ length: 200 }, (_, i) => (i % 7 === 0 ? `edited ${i}` : `line ${i}`)).join('\n');
    const diff = lineDiff(theirs, mine);
    expect(diff.filter((l) => l.kind !== 'mine').map((l) => l.text).join('\n')).toBe(theirs);
    expect(diff.filter((l) => l.kind !== 'theirs').map((l) => l.text).join('\n')).toBe(mine);
  });
});
