// Raven table blocks (a header of column names, a units line and one row per class or
// object) read with where each value stands, and written back by changing only the values
// that changed, so that the user's spacing, comments and column alignment stay.
import { type Cell, splitRow, textLines } from './frame';

export interface TableRow {
  name: string;
  cells: string[];
}

export interface Table {
  columns: string[];
  units: string[];
  rows: TableRow[];
}

export interface ParsedRow extends TableRow {
  line: number;
  parts: Cell[];
}

export interface ParsedBlock {
  /** Line of the opening directive. */
  start: number;
  /** Line of the end directive, or the last line when the block never closes. */
  end: number;
  closed: boolean;
  headerLine?: number;
  unitsLine?: number;
  columns: string[];
  units: string[];
  rows: ParsedRow[];
}

const startsWithWord = (line: string, word: string) => line.trim().toLowerCase().startsWith(word.toLowerCase());

/** The line range of the first block opened by `open` and closed by `close`. */
export function findBlock(lines: readonly string[], open: string, close: string, from = 0): { start: number; end: number; closed: boolean } | undefined {
  const start = lines.findIndex((l, i) => i >= from && startsWithWord(l, open) && !startsWithWord(l, close));
  if (start < 0) return undefined;
  for (let i = start + 1; i < lines.length; i += 1) if (startsWithWord(lines[i]!, close)) return { start, end: i, closed: true };
  return { start, end: lines.length - 1, closed: false };
}

export interface BlockRules {
  open: string;
  close: string;
  /** Header directives naming the columns (":Attributes" or ":Parameters"). */
  header: readonly string[];
  /** The row name a row is read under, or undefined when the line is not a row. */
  rowName(first: string): string | undefined;
  /** Upper-case the column names. */
  upperColumns?: boolean;
}

const headerValues = (parts: Cell[]) => parts.slice(1).map((p) => p.text).filter((t) => t !== '');

export function parseBlock(lines: readonly string[], rules: BlockRules): ParsedBlock | undefined {
  const range = findBlock(lines, rules.open, rules.close);
  if (!range) return undefined;
  const block: ParsedBlock = { ...range, columns: [], units: [], rows: [] };
  const last = range.closed ? range.end - 1 : range.end;
  for (let i = range.start + 1; i <= last; i += 1) {
    const trimmed = lines[i]!.trim();
    if (trimmed === '' || trimmed.startsWith('#')) continue;
    const parts = splitRow(lines[i]!);
    const first = parts[0]?.text ?? '';
    if (rules.header.some((h) => first.toLowerCase() === h.toLowerCase())) {
      block.headerLine = i;
      block.columns = headerValues(parts).map((c) => (rules.upperColumns === false ? c : c.toUpperCase()));
      continue;
    }
    if (first.toLowerCase() === ':units') {
      block.unitsLine = i;
      block.units = headerValues(parts);
      continue;
    }
    if (first.startsWith(':')) continue;
    const name = rules.rowName(first);
    if (name === undefined) continue;
    block.rows.push({ name, cells: parts.slice(1).map((p) => p.text), line: i, parts });
  }
  return block;
}

export const unitsFor = (table: Table) => table.columns.map((_, i) => table.units[i] || 'none');

export interface BlockFormat {
  open: string;
  close: string;
  header: string;
  /** Write ":Units," and the header even without columns. */
  emptyHeaders: boolean;
}

/** The block written anew: opening line, header, units, rows, end line. */
export function writeBlock(table: Table, format: BlockFormat): string[] {
  const out = [format.open];
  const units = unitsFor(table);
  if (table.columns.length > 0 || format.emptyHeaders) {
    out.push(table.columns.length > 0 ? `  ${format.header}, ${table.columns.join(', ')}` : `  ${format.header},`);
    out.push(table.columns.length > 0 ? `  :Units, ${units.join(', ')}` : '  :Units,');
  }
  for (const row of table.rows) {
    const cells = table.columns.map((_, i) => row.cells[i] ?? '');
    out.push(cells.length > 0 ? `  ${row.name}, ${cells.join(', ')}` : `  ${row.name},`);
  }
  out.push(format.close);
  return out;
}

interface Patch {
  start: number;
  end: number;
  text: string;
}

function applyPatches(line: string, patches: Patch[]): string {
  let out = line;
  for (const p of [...patches].sort((a, b) => b.start - a.start)) out = out.slice(0, p.start) + p.text + out.slice(p.end);
  return out;
}

const usesCommas = (line: string) => line.includes(',');

/** Values of `wanted` set into a line whose parts are `parts`; missing parts appended. */
function patchParts(line: string, parts: Cell[], wanted: readonly string[]): string {
  const patches: Patch[] = [];
  wanted.forEach((text, i) => {
    const part = parts[i];
    if (part && part.text !== text) patches.push({ start: part.start, end: part.end, text });
  });
  let out = applyPatches(line, patches);
  const extra = wanted.slice(parts.length);
  if (extra.length > 0) {
    const tail = parts.length > 0 ? parts[parts.length - 1]!.end + (out.length - line.length) : out.length;
    const sep = usesCommas(line) ? ', ' : ' ';
    out = out.slice(0, tail) + extra.map((t) => `${sep}${t}`).join('') + out.slice(tail);
  }
  return out;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
const sameColumns = (a: readonly string[], b: readonly string[]) => sameList(a.map((c) => c.toUpperCase()), b.map((c) => c.toUpperCase()));

/** Pairs the new rows with the old ones: by position when the counts match, else by name. */
function pairRows(oldRows: readonly ParsedRow[], newRows: readonly TableRow[]): (ParsedRow | undefined)[] {
  if (oldRows.length === newRows.length) return newRows.map((_, i) => oldRows[i]);
  const used = new Set<ParsedRow>();
  return newRows.map((row) => {
    const match = oldRows.find((o) => !used.has(o) && o.name.toUpperCase() === row.name.toUpperCase());
    if (match) used.add(match);
    return match;
  });
}

/**
 * The block's lines with `table` written into them: values patched where they stand, rows
 * of deleted classes dropped, new rows after the last row, new columns appended. A block
 * whose header cannot be patched (columns taken away or reordered) is written anew.
 */
export function mergeBlock(lines: readonly string[], block: ParsedBlock, table: Table, format: BlockFormat, rowName: (row: ParsedRow) => string = (r) => r.parts[0]?.text ?? r.name): string[] {
  const appended = table.columns.length >= block.columns.length && sameColumns(table.columns.slice(0, block.columns.length), block.columns);
  const headerOk = appended && (table.columns.length === 0 || block.headerLine !== undefined) && (block.unitsLine !== undefined || table.columns.length === block.columns.length);
  if (!headerOk) return writeBlock(table, format);

  const out = new Map<number, string | null>();
  const added = table.columns.slice(block.columns.length);
  if (block.headerLine !== undefined && added.length > 0) {
    const parts = splitRow(lines[block.headerLine]!);
    out.set(block.headerLine, patchParts(lines[block.headerLine]!, parts, [parts[0]!.text, ...block.columns.map((_, i) => parts[i + 1]?.text ?? ''), ...added]));
  }
  if (block.unitsLine !== undefined) {
    const parts = splitRow(lines[block.unitsLine]!);
    const units = unitsFor(table);
    const oldUnits = block.units.slice(0, block.columns.length);
    const wantUnits = units.map((u, i) => (i < oldUnits.length && (block.units[i] ?? 'none') === (table.units[i] || 'none') ? parts[i + 1]?.text ?? u : u));
    out.set(block.unitsLine, patchParts(lines[block.unitsLine]!, parts, [parts[0]!.text, ...wantUnits]));
  }

  const pairs = pairRows(block.rows, table.rows);
  const kept = new Set(pairs.filter((p): p is ParsedRow => p !== undefined));
  for (const row of block.rows) if (!kept.has(row)) out.set(row.line, null);
  const newLines: string[] = [];
  const indent = block.rows[0] ? /^\s*/.exec(lines[block.rows[0].line]!)![0] : '  ';
  table.rows.forEach((row, i) => {
    const old = pairs[i];
    const cells = table.columns.map((_, j) => row.cells[j] ?? '');
    if (!old) {
      newLines.push(cells.length > 0 ? `${indent}${row.name}, ${cells.join(', ')}` : `${indent}${row.name},`);
      return;
    }
    // An unchanged cell keeps its own text even where the old row had more parts.
    const wanted = [row.name === old.name ? rowName(old) : row.name, ...cells];
    while (wanted.length > old.parts.length && wanted[wanted.length - 1] === '') wanted.pop();
    out.set(old.line, patchParts(lines[old.line]!, old.parts, wanted));
  });

  const lastRowLine = block.rows.length > 0 ? Math.max(...block.rows.map((r) => r.line)) : (block.unitsLine ?? block.headerLine ?? block.start);
  const result: string[] = [];
  for (let i = block.start; i <= block.end; i += 1) {
    const replaced = out.has(i) ? out.get(i)! : lines[i]!;
    if (replaced !== null) result.push(replaced);
    if (i === lastRowLine) result.push(...newLines);
  }
  return result;
}

export function tableOf(block: ParsedBlock): Table {
  return { columns: [...block.columns], units: block.columns.map((_, i) => block.units[i] ?? 'none'), rows: block.rows.map((r) => ({ name: r.name, cells: block.columns.map((_, j) => r.cells[j] ?? '') })) };
}

export function sameTable(a: Table, b: Table): boolean {
  return (
    sameColumns(a.columns, b.columns) &&
    sameList(unitsFor(a), unitsFor(b)) &&
    a.rows.length === b.rows.length &&
    a.rows.every((r, i) => r.name === b.rows[i]!.name && sameList(a.columns.map((_, j) => r.cells[j] ?? ''), b.columns.map((_, j) => b.rows[i]!.cells[j] ?? '')))
  );
}

/** Replaces the lines start..end of `lines` by `replacement`. */
export function spliceLines(lines: readonly string[], start: number, end: number, replacement: readonly string[]): string[] {
  return [...lines.slice(0, start), ...replacement, ...lines.slice(end + 1)];
}

export { textLines };
