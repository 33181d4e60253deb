// What the file preview shows of an output file: its first lines, and for delimited files
// a table of the first rows.

export const PREVIEW_LINES = 2500;
export const NUMBERED_UP_TO = 5000;
export const TABLE_ROWS = 200;

/** The file's lines; a final line break ends the last line rather than starting an empty one. */
export function fileLines(content: string): string[] {
  if (content === '') return [];
  const lines = content.split(/\r\n|\n|\r/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export interface TextPreview {
  lines: string[];
  total: number;
  numbered: boolean;
  truncated: boolean;
}

export function textPreview(content: string): TextPreview {
  const all = fileLines(content);
  return { lines: all.slice(0, PREVIEW_LINES), total: all.length, numbered: all.length <= NUMBERED_UP_TO, truncated: all.length > PREVIEW_LINES };
}

export const isDelimited = (filename: string) => /\.(csv|tsv)$/i.test(filename);

export interface TablePreview {
  headers: string[];
  rows: string[][];
  /** Rows after the header line. */
  total: number;
}

/** The first non-blank line as headers, the next lines as rows; cells split at commas (tabs for .tsv). */
export function tablePreview(content: string, filename: string): TablePreview {
  const separator = /\.tsv$/i.test(filename) ? '\t' : ',';
  const lines = fileLines(content).filter((line) => line.trim() !== '');
  const [header, ...body] = lines;
  if (header === undefined) return { headers: [], rows: [], total: 0 };
  const split = (line: string) => line.split(separator).map((cell) => cell.trim());
  return {
    headers: split(header).map((cell, i) => cell || `Column ${i + 1}`),
    rows: body.slice(0, TABLE_ROWS).map(split),
    total: body.length,
  };
}
