// An answer downloaded as JSON, or as CSV: one "field,value" row per leaf, the field being
// the path of keys and list positions that leads to it.
import { saveBlob } from '../../api/reporting';
import { isRecord } from '../../lib/storage';
import { answerWithSeries, exportFileName } from './analysedSeries';

/** A CSV cell, quoted when it holds a comma, a quotation mark or a line break. */
export function csvCell(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function leafText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  return String(value);
}

function flatten(value: unknown, path: string, rows: [string, string][]): void {
  if (Array.isArray(value)) {
    if (value.length === 0) rows.push([path, '']);
    value.forEach((item, i) => flatten(item, path === '' ? String(i) : `${path}.${i}`, rows));
  } else if (isRecord(value)) {
    const entries = Object.entries(value);
    if (entries.length === 0 && path !== '') rows.push([path, '']);
    for (const [key, item] of entries) flatten(item, path === '' ? key : `${path}.${key}`, rows);
  } else {
    rows.push([path === '' ? 'value' : path, leafText(value)]);
  }
}

/** The answer as CSV text with a header row and CRLF line ends. */
export function answerCsv(answer: unknown): string {
  const rows: [string, string][] = [];
  flatten(answer, '', rows);
  return [['field', 'value'], ...rows].map((row) => row.map(csvCell).join(',')).join('\r\n') + '\r\n';
}

export function answerJson(answer: unknown): string {
  return `${JSON.stringify(answer, null, 2)}\n`;
}

/** Saves the answer, named by and holding the series it analysed when there is one. */
export function downloadAnswer(answer: unknown, exportName: string, format: 'json' | 'csv', series?: string): void {
  const named = answerWithSeries(answer, series);
  const text = format === 'json' ? answerJson(named) : answerCsv(named);
  const type = format === 'json' ? 'application/json' : 'text/csv';
  saveBlob(new Blob([text], { type }), `${exportFileName(exportName, series)}.${format}`);
}
