// What the visual editors share: the number rule, the visual safety of a file, section
// titles, and splitting Raven table rows.
import { dateText, splitLines } from '../../../lib/text';

/** An integer gets one decimal ("5.0"); others up to eight decimals; non-finite "0". */
export function formatNumber(value: number): string {
  if (!Number.isFinite(value)) return '0';
  if (Number.isInteger(value)) return value.toFixed(1);
  return String(Number(value.toFixed(8)));
}

/** Today in UTC as YYYY-MM-DD. */
export const todayUtc = (now = new Date()) => dateText(now);

export const extensionOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

/** Text lines without their endings, the empty one after a final ending kept. */
export const textLines = (text: string) => splitLines(text, { keepLastEmpty: true });

const KEEP_CAPITALISED = new Set(['Raven', 'Ostrich', 'Gregorian', 'Julian', 'Oudin', 'Hargreaves', 'Priestley', 'Taylor', 'Penman', 'Monteith', 'Hamon', 'Sobol']);

/** Sentence case: capitalised words after the first are lower-cased, except a few names. */
export function sentenceCase(title: string): string {
  return title
    .split(' ')
    .map((word, i) => (i === 0 || KEEP_CAPITALISED.has(word) || !/^[A-Z][a-z]/.test(word) ? word : word.toLowerCase()))
    .join(' ');
}

/** One cell of a row with where its text stands in the line. */
export interface Cell {
  text: string;
  start: number;
  end: number;
}

function splitCommas(line: string): Cell[] {
  const cells: Cell[] = [];
  let start = 0;
  for (let i = 0; i <= line.length; i += 1) {
    if (i === line.length || line[i] === ',') {
      const raw = line.slice(start, i);
      const lead = raw.length - raw.trimStart().length;
      const text = raw.trim();
      cells.push({ text, start: start + lead, end: start + lead + text.length });
      start = i + 1;
    }
  }
  return cells;
}

function splitBlanks(line: string, offset = 0): Cell[] {
  const cells: Cell[] = [];
  for (const match of line.matchAll(/\S+/g)) cells.push({ text: match[0], start: offset + match.index, end: offset + match.index + match[0].length });
  return cells;
}

/**
 * A table row's parts: at commas when the line has at least two comma-separated parts
 * (a first part "NAME number" is split further at blanks), else at blanks. Empty parts
 * after the last filled one (a trailing comma) are dropped.
 */
export function splitRow(line: string): Cell[] {
  let cells: Cell[];
  if (line.split(',').length >= 2) {
    cells = splitCommas(line);
    const first = cells[0];
    if (first && /^\S+\s+-?[\d.]/.test(first.text)) cells = [...splitBlanks(first.text, first.start), ...cells.slice(1)];
  } else {
    cells = splitBlanks(line);
  }
  while (cells.length > 0 && cells[cells.length - 1]!.text === '') cells.pop();
  return cells;
}

export type SafetyStatus = 'visualSafe' | 'mergeSafe' | 'codeOnly';

export interface VisualSafety {
  status: SafetyStatus;
  canWrite: boolean;
  label: string;
  detail: string;
  reasons: string[];
}

const KNOWN_DIRECTIVES: Record<string, readonly string[]> = {
  rvp: [
    'filetype', 'application', 'writtenby', 'creationdate', 'soilclasses', 'endsoilclasses', 'attributes', 'units',
    'soilparameterlist', 'endsoilparameterlist', 'vegetationclasses', 'endvegetationclasses', 'vegetationparameterlist',
    'endvegetationparameterlist', 'landuseclasses', 'endlanduseclasses', 'landuseparameterlist', 'endlanduseparameterlist',
    'soilprofiles', 'endsoilprofiles', 'genericparameterlist', 'endgenericparameterlist', 'globalparameter', 'avgannualrunoff',
    'rainsnowtransition', 'airsnowcoeff', 'avgannualsnow', 'precipitationlapserate', 'adiabaticlapserate', 'parameters', 'end',
  ],
  rvc: ['filetype', 'application', 'writtenby', 'creationdate', 'uniforminitialconditions', 'hrustatevariabletable', 'endhrustatevariabletable', 'end'],
  rvh: ['filetype', 'application', 'writtenby', 'creationdate', 'subbasins', 'endsubbasins', 'hrus', 'endhrus', 'attributes', 'units', 'end'],
  rvt: [
    'filetype', 'application', 'writtenby', 'creationdate', 'gauge', 'endgauge', 'latitude', 'longitude', 'elevation',
    'redirecttofile', 'observationdata', 'endobservationdata', 'data', 'enddata', 'multidata', 'endmultidata', 'parameters',
    'units', 'variable', 'stationname', 'end',
  ],
};

const OWN_COMMENT =
  /^#\s*(Raven|(Generated|Written) by Tolvane( GUI)?|(Generated|Written) by .* GUI|Model Options|Output Options|Hydrologic Processes|Algorithm-specific parameters|Simulation Period|Subbasins|HRUs|Soil|Vegetation|Land Use|Initial Conditions|Uniform Initial Conditions|HRU-specific Initial Conditions|Meteorological Gauge:|Observed|Date Time)/i;

/** Directives and comments a type's visual writer would not keep, at most five. */
export function unrecognisedConstructs(ext: string, text: string): string[] {
  const known = new Set(KNOWN_DIRECTIVES[ext] ?? []);
  const EXT = ext.toUpperCase();
  const found: string[] = [];
  for (const raw of textLines(text)) {
    const line = raw.trim();
    const directive = /^:([A-Za-z0-9_]+)/.exec(line);
    let reason: string | undefined;
    if (directive && !known.has(directive[1]!.toLowerCase())) reason = `Unsupported ${EXT} directive: :${directive[1]}`;
    else if (ext !== 'rvp' && line.startsWith('#') && !OWN_COMMENT.test(line)) reason = `Custom comment is not preserved by the ${EXT} visual serializer: ${line}`;
    if (reason && !found.includes(reason)) found.push(reason);
    if (found.length === 5) break;
  }
  return found;
}

export const VISUAL_TYPES = ['rvi', 'rvp', 'rvc', 'rvh', 'rvt'] as const;

export function visualSafety(filename: string, text: string, parseWarnings: readonly string[], rvtRole?: string): VisualSafety {
  const ext = extensionOf(filename);
  if (!(VISUAL_TYPES as readonly string[]).includes(ext)) {
    return { status: 'codeOnly', canWrite: false, label: 'Code only', detail: 'This file type does not have a visual editor.', reasons: ['Unsupported visual editor file type'] };
  }
  if (ext === 'rvt' && (rvtRole === 'observation_fragment' || (rvtRole === 'unknown' && text.trim() !== ''))) {
    return {
      status: 'codeOnly',
      canWrite: false,
      label: 'Code-only constructs detected',
      detail:
        rvtRole === 'observation_fragment'
          ? 'Observation fragment files are read-only in Visual mode; edit the main manifest or use Code view.'
          : 'This .rvt file role is not fully supported by the visual editor.',
      reasons: [...parseWarnings, `RVT file role: ${rvtRole}`].slice(0, 5),
    };
  }
  if (parseWarnings.length > 0) {
    return {
      status: 'codeOnly',
      canWrite: false,
      label: 'Code-only constructs detected',
      detail: 'Visual editing is read-only until parser warnings are resolved in Code view.',
      reasons: parseWarnings.slice(0, 5),
    };
  }
  if (text.trim() === '') {
    return { status: ext === 'rvi' ? 'mergeSafe' : 'visualSafe', canWrite: true, label: 'Safe visual edit', detail: 'Empty file content can be initialized from Visual mode.', reasons: [] };
  }
  if (ext === 'rvi') {
    return { status: 'mergeSafe', canWrite: true, label: 'Merge-safe visual edit', detail: 'RVI visual changes are merged into the existing code draft.', reasons: [] };
  }
  const reasons = unrecognisedConstructs(ext, text);
  if (reasons.length > 0 && ext === 'rvp') {
    return {
      status: 'mergeSafe',
      canWrite: true,
      label: 'Merge-safe visual edit',
      detail: 'Visual table edits are merged into the existing .rvp so comments and extra Raven directives stay in Code view.',
      reasons,
    };
  }
  if (reasons.length > 0) {
    return {
      status: 'codeOnly',
      canWrite: false,
      label: 'Code-only constructs detected',
      detail: 'Visual mode can inspect this file, but saving is blocked so custom Raven syntax is not rewritten.',
      reasons,
    };
  }
  return { status: 'visualSafe', canWrite: true, label: 'Safe visual edit', detail: 'This file only uses syntax represented by the visual editor.', reasons: [] };
}

/** The value's text when it reads as a number, else the fallback. */
export function readNumber(text: string | undefined, fallback: number): number {
  if (text === undefined || text.trim() === '') return fallback;
  const value = Number(text.trim());
  return Number.isFinite(value) ? value : fallback;
}

/**
 * The text's lines for editing, each keeping a "\r" of its own, and the join back: a file
 * written with CRLF throughout gets CRLF on new lines too; mixed files keep each old line's.
 */
export function editableLines(text: string): { lines: string[]; join(lines: readonly string[]): string } {
  const lines = text.split('\n');
  const breaks = lines.length - 1;
  const crlf = breaks > 0 && lines.slice(0, -1).every((l) => l.endsWith('\r'));
  return {
    lines,
    join: (out) => (crlf ? out.map((l, i) => (i < out.length - 1 && !l.endsWith('\r') ? `${l}\r` : l)).join('\n') : out.join('\n')),
  };
}
