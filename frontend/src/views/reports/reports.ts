// The rules of the report panel: the report types and their sections, the formats, the
// preview document, and the report files of the project.
import type {
  ReportBlockAnswer,
  ReportDocumentAnswer,
  ReportFileEntry,
  ReportListAnswer,
  ReportPreviewAnswer,
  ReportSectionEntry,
  ReportTemplatesAnswer,
} from '../../api/reporting';
import { type DateFormats, datesInText } from '../../components/charts/chartFormat';
import { axisStyle, baseOption, type ChartPalette } from '../../components/charts/chartStyle';
import type { ChartOption } from '../../components/charts/EChart';
import { isRecord } from '../../lib/storage';

export const REPORT_FORMATS = [
  { value: 'pdf', label: 'PDF' },
  { value: 'docx', label: 'Word' },
  { value: 'pptx', label: 'PowerPoint' },
  { value: 'markdown', label: 'Markdown' },
] as const;
export type ReportFormat = (typeof REPORT_FORMATS)[number]['value'];

export interface ReportTemplate {
  key: string;
  name: string;
  sections: string[];
}

const texts = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The report types of the templates answer, in its order. */
export function templatesOf(answer: ReportTemplatesAnswer | undefined): ReportTemplate[] {
  return Object.entries(answer?.templates ?? {}).map(([key, t]) => ({ key, name: t.name || key, sections: t.sections }));
}

export type SectionRecord = ReportSectionEntry;

export const sectionRecordsOf = (answer: Pick<ReportPreviewAnswer, 'sections'> | undefined): SectionRecord[] => answer?.sections ?? [];

/**
 * The sections a report is made of: the ones the user ticked, else the type's own list, in
 * catalogue order once that is known. A section without content goes too: the report keeps
 * its heading and says why it is empty.
 */
export function sectionsToSend(chosen: readonly string[] | null, template: ReportTemplate | undefined, records: readonly SectionRecord[]): string[] {
  const wanted = chosen ?? template?.sections ?? [];
  if (records.length === 0) return [...wanted];
  return records.filter((r) => wanted.includes(r.id)).map((r) => r.id);
}

// ---------------------------------------------------------------------------------------
// The preview document

export interface ReportChart {
  title: string;
  xLabel: string;
  yLabel: string;
  x: string[];
  series: { label: string; values: (number | null)[] }[];
}

/** A block of the document as the answer has it, its chart read for drawing. */
export type ReportBlock = Exclude<ReportBlockAnswer, { type: 'chart' }> | { type: 'chart'; chart: ReportChart };

export type ReportDocument = Omit<ReportDocumentAnswer, 'sections'> & {
  sections: { id: string; heading: string; blocks: ReportBlock[] }[];
};

function blockOf(value: unknown): ReportBlock | null {
  if (!isRecord(value)) return null;
  switch (value.type) {
    case 'text':
    case 'note':
      return { type: value.type, text: text(value.text) };
    case 'facts':
      return { type: 'facts', items: (Array.isArray(value.items) ? value.items : []).filter(isRecord).map((i) => ({ label: text(i.label), value: text(i.value) })) };
    case 'table':
      return { type: 'table', columns: texts(value.columns), rows: (Array.isArray(value.rows) ? value.rows : []).map(texts) };
    case 'chart': {
      const c = isRecord(value.chart) ? value.chart : {};
      const x = texts(c.x);
      const series = (Array.isArray(c.series) ? c.series : []).filter(isRecord).map((s) => ({
        label: text(s.label),
        values: x.map((_, i) => {
          const v = Array.isArray(s.values) ? s.values[i] : null;
          return typeof v === 'number' && Number.isFinite(v) ? v : null;
        }),
      }));
      return { type: 'chart', chart: { title: text(c.title), xLabel: text(c.x_label), yLabel: text(c.y_label), x, series } };
    }
    default:
      return null;
  }
}

export function documentOf(answer: unknown): ReportDocument | null {
  const doc = isRecord(answer) && isRecord(answer.document) ? answer.document : null;
  if (!doc) return null;
  return {
    title: text(doc.title),
    subtitle: text(doc.subtitle),
    notice: text(doc.notice),
    sections: (Array.isArray(doc.sections) ? doc.sections : []).filter(isRecord).map((s) => ({
      id: text(s.id),
      heading: text(s.heading),
      blocks: (Array.isArray(s.blocks) ? s.blocks : []).map(blockOf).filter((b): b is ReportBlock => b !== null),
    })),
  };
}

/** A report chart as the line chart the document will hold; series named "observed" take the observed colour. */
export function reportChartOption(palette: ChartPalette, chart: ReportChart, formats: DateFormats): ChartOption {
  let colour = 0;
  const x = chart.x.map((v) => datesInText(String(v), formats));
  return {
    ...baseOption(palette),
    legend: { ...baseOption(palette).legend, type: 'scroll' },
    tooltip: { ...baseOption(palette).tooltip, trigger: 'axis' },
    xAxis: { ...axisStyle(palette, chart.xLabel), type: 'category', data: x, boundaryGap: false, splitLine: { show: false } },
    yAxis: { ...axisStyle(palette, chart.yLabel), type: 'value', scale: true, nameGap: 44 },
    series: chart.series.map((s) => ({
      type: 'line',
      name: s.label,
      showSymbol: false,
      connectNulls: false,
      lineStyle: { width: 1.3 },
      color: s.label.toLowerCase().includes('observed') ? palette.observed : palette.series(colour++),
      data: s.values,
    })),
  };
}

// ---------------------------------------------------------------------------------------
// Report files

export type ReportFile = ReportFileEntry;

export const reportFilesOf = (answer: ReportListAnswer | undefined): ReportFile[] => answer?.reports ?? [];

/** "812 B", "14.2 kB", "3.1 MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${(bytes / 1000).toFixed(1)} kB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}
