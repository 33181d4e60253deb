// The "raven" stream tokenizer of the source editor, and folding of Raven's blocks.
import { StreamLanguage, type StringStream, foldService } from '@codemirror/language';
import { type Extension } from '@codemirror/state';
import { Tag } from '@lezer/highlight';

import { words } from '../../../lib/text';

export const RAVEN_TOKEN_CLASSES = ['directive', 'delimiter', 'algorithm', 'storage', 'number', 'comment'] as const;
export type RavenTokenClass = (typeof RAVEN_TOKEN_CLASSES)[number];

export const ravenTags = Object.fromEntries(RAVEN_TOKEN_CLASSES.map((name) => [name, Tag.define()])) as Record<RavenTokenClass, Tag>;

/** Words that open a block; each closes with ":End" and the rest of its name. */
export const BLOCK_OPENERS = [
  ':SubBasins', ':HRUs', ':HydrologicProcesses', ':HRUGroup', ':ProcessGroup', ':HydrologicalProcesses', ':SoilClasses',
  ':SoilParameterList', ':VegetationClasses', ':VegetationParameterList', ':LandUseClasses', ':LandUseParameterList',
  ':SoilProfiles', ':Gauge', ':ObservationData', ':MultiData', ':AlgorithmParameters',
] as const;

export const endWordOf = (opener: string) => `:End${opener.slice(1)}`;

const BLOCK_WORDS = new Set<string>(BLOCK_OPENERS.flatMap((w) => [w, endWordOf(w)]));
const HEADER_COMMENT_WORDS = new Set([':FileType', ':WrittenBy', ':CreationDate']);
const TABLE_HEADERS = new Set([':Attributes', ':Units', ':Parameters', ':RedirectToFile']);

const STATE_WORDS = new Set([
  'MULTIPLE', 'PONDED_WATER', 'SURFACE_WATER', 'SOIL[0]', 'SOIL[1]', 'SOIL[2]', 'SOIL[3]', 'SOIL[4]', 'SOIL[5]', 'SOIL[6]',
  'SNOW_LIQ', 'CANOPY', 'CANOPY_SNOW', 'SNOW', 'ATMOSPHERE', 'ATMOS_PRECIP', 'DEPRESSION', 'GLACIER', 'SNOW_TEMP',
  'CONVOLUTION[0]', 'CONVOLUTION[1]', 'GLACIER_ICE', 'LAKE', 'WETLAND', 'HRU_TYPE', 'HRU_GROUP', 'IS_NOT', 'IS', 'DAILY',
  'MONTHLY', 'CONTINUOUS', 'AVERAGE', 'BY_HRU', 'BY_BASIN', 'BY_HRUGROUP', 'BY_SBGROUP', 'LAKE_STORAGE', 'GROUNDWATER',
]);
const STATE_PREFIXES = ['LAKE', 'WETLAND', 'GLACIER'];

const METHOD_WORDS = new Set([
  'ORDERED_SERIES', 'PRECIP_RAVEN', 'NASH_SUTCLIFFE', 'RMSE', 'PCT_BIAS', 'KLING_GUPTA', '[DEFAULT]', '_AUTO',
  'SOIL_TWO_LAYER', 'SOIL_MULTILAYER', 'SOIL_ONE_LAYER',
]);
const METHOD_PREFIXES = [
  'PET_', 'SW_RAD_', 'SW_CLOUD_CORR_', 'POTMELT_', 'OROCORR_', 'SW_CANOPY_CORR', 'LW_RAD_', 'WINDVEL_', 'RAINSNOW_',
  'CLOUDCOV_', 'PRECIP_ICEPT_', 'MONTHINT_', 'ROUTE_', 'INTERP_', 'SNOALB_', 'SNOBAL_', 'RAVEN_', 'GMELT_', 'SOILEVAP_',
  'INF_', 'GINFIL_', 'PERC_', 'BASE_', 'GRELEASE_', 'CANEVP_', 'DFLOW_', 'SEEP_', 'OPEN_WATER_', 'LAKE_EVAP_', 'FREEZE_',
  'SNOTEMP_', 'RISE_', 'OVERFLOW_', 'CONVOL_',
];

/** The class of a command word (one starting with ":"). */
export function commandClass(word: string): RavenTokenClass | null {
  if (TABLE_HEADERS.has(word)) return 'delimiter';
  if (BLOCK_WORDS.has(word) || word.startsWith(':-->') || /^:[A-Z]/.test(word)) return 'directive';
  return null;
}

/** The class of a plain word (one starting with a letter, "_" or "["). */
export function wordClass(word: string): RavenTokenClass | null {
  if (STATE_WORDS.has(word) || STATE_PREFIXES.some((p) => word.startsWith(p))) return 'storage';
  if (METHOD_WORDS.has(word) || METHOD_PREFIXES.some((p) => word.startsWith(p))) return 'algorithm';
  return null;
}

interface RavenState {
  /** The rest of the line is a comment (after :FileType, :WrittenBy, :CreationDate). */
  restIsComment: boolean;
}

export function ravenToken(stream: StringStream, state: RavenState): RavenTokenClass | null {
  if (stream.sol()) state.restIsComment = false;
  if (stream.eatSpace()) return null;
  if (state.restIsComment) {
    stream.skipToEnd();
    return 'comment';
  }
  if (stream.match(/^#.*/)) return 'comment';
  if (stream.peek() === ':') {
    const word = (stream.match(/^:[^\s,]*/) as RegExpMatchArray)[0];
    if (HEADER_COMMENT_WORDS.has(word)) {
      state.restIsComment = true;
      return 'directive';
    }
    return commandClass(word);
  }
  if (stream.match(/^-?\d+(\.\d*)?([eE][-+]?\d+)?/)) return 'number';
  const word = stream.match(/^[A-Za-z_[][^\s,]*/) as RegExpMatchArray | null;
  if (word) return wordClass(word[0]);
  stream.next();
  return null;
}

export const ravenStreamParser = {
  name: 'raven',
  startState: (): RavenState => ({ restIsComment: false }),
  copyState: (s: RavenState): RavenState => ({ ...s }),
  token: ravenToken,
  tokenTable: ravenTags,
};

export const ravenLanguage = StreamLanguage.define<RavenState>(ravenStreamParser);

const firstWord = (line: string) => words(line, { commas: true })[0] ?? '';

/**
 * The index of the line that closes the block opened on line `index`, or -1 when that
 * line opens no block or the block never closes.
 */
export function blockEndLine(lines: readonly string[], index: number): number {
  const opener = firstWord(lines[index] ?? '');
  if (!(BLOCK_OPENERS as readonly string[]).includes(opener)) return -1;
  const end = endWordOf(opener);
  for (let i = index + 1; i < lines.length; i += 1) if (firstWord(lines[i]!) === end) return i;
  return -1;
}

const ravenFolding = foldService.of((state, lineStart) => {
  const line = state.doc.lineAt(lineStart);
  const opener = firstWord(line.text);
  if (!(BLOCK_OPENERS as readonly string[]).includes(opener)) return null;
  const end = endWordOf(opener);
  for (let n = line.number + 1; n <= state.doc.lines; n += 1) {
    const next = state.doc.line(n);
    if (firstWord(next.text) === end) return n > line.number + 1 ? { from: line.to, to: state.doc.line(n - 1).to } : null;
  }
  return null;
});

export function ravenSupport(): Extension {
  return [ravenLanguage, ravenFolding];
}
