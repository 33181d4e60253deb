// The lines two texts share and the lines only one of them has, in order: what the editor's
// compare shows when a file changed elsewhere while it was being edited.

export type DiffLine = { kind: 'same' | 'theirs' | 'mine'; text: string };

/** Past this many line pairs the texts are shown as one block each, not matched line by line. */
const MOST_PAIRS = 4_000_000;

function linesOf(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(/\r?\n/);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function lineDiff(theirs: string, mine: string): DiffLine[] {
  const a = linesOf(theirs);
  const b = linesOf(mine);
  // The common start and end first: most edits touch a few lines in the middle.
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start += 1;
  let end = 0;
  while (end < a.length - start && end < b.length - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end += 1;
  const head = a.slice(0, start).map((text): DiffLine => ({ kind: 'same', text }));
  const tail = a.slice(a.length - end).map((text): DiffLine => ({ kind: 'same', text }));
  const x = a.slice(start, a.length - end);
  const y = b.slice(start, b.length - end);
  if (x.length * y.length > MOST_PAIRS) {
    return [...head, ...x.map((text): DiffLine => ({ kind: 'theirs', text })), ...y.map((text): DiffLine => ({ kind: 'mine', text })), ...tail];
  }
  // Longest common subsequence, lengths from the end.
  const width = y.length + 1;
  const length = new Uint32Array((x.length + 1) * width);
  const at = (i: number, j: number) => length[i * width + j] ?? 0;
  for (let i = x.length - 1; i >= 0; i -= 1)
    for (let j = y.length - 1; j >= 0; j -= 1) length[i * width + j] = x[i] === y[j] ? at(i + 1, j + 1) + 1 : Math.max(at(i + 1, j), at(i, j + 1));
  const middle: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < x.length || j < y.length) {
    const theirs = x[i];
    const mine = y[j];
    if (theirs !== undefined && theirs === mine) {
      middle.push({ kind: 'same', text: theirs });
      i += 1;
      j += 1;
    } else if (theirs !== undefined && (mine === undefined || at(i + 1, j) >= at(i, j + 1))) {
      middle.push({ kind: 'theirs', text: theirs });
      i += 1;
    } else if (mine !== undefined) {
      middle.push({ kind: 'mine', text: mine });
      j += 1;
    }
  }
  return [...head, ...middle, ...tail];
}
