// The main .rvi file as the visual editor holds it, read from the text and merged back
// into it: only what changed is rewritten, where it stands.
import { editableLines, formatNumber, textLines, todayUtc } from './frame';
import { dateText, words } from '../../../lib/text';

export const METHOD_DIRECTIVES = [
  ['soilModel', ':SoilModel', 'SOIL_TWO_LAYER'],
  ['evaporation', ':Evaporation', 'PET_OUDIN'],
  ['routing', ':Routing', 'ROUTE_NONE'],
  ['catchmentRoute', ':CatchmentRoute', 'ROUTE_DUMP'],
  ['rainSnowFraction', ':RainSnowFraction', 'RAINSNOW_HBV'],
  ['potentialMelt', ':PotentialMeltMethod', 'POTMELT_DEGREE_DAY'],
  ['method', ':Method', 'ORDERED_SERIES'],
] as const;
export type MethodKey = (typeof METHOD_DIRECTIVES)[number][0];

export interface RviProcess {
  type: string;
  algorithm: string;
  from: string;
  to: string;
  params?: Record<string, number | string>;
  /** The trimmed line the process was read from. */
  source?: string;
  /** Its ":-->Conditional" and ":-->Overflow" lines as written; they go wherever the process goes. */
  conditions?: string[];
}

export interface CustomOutput {
  frequency: string;
  statistic: string;
  variable: string;
  aggregation: string;
}

export interface RviConfig {
  runName: string;
  calendar: string;
  silentMode: boolean;
  startDate: string;
  startTime: string;
  duration: number;
  timeStep: number;
  metrics: string[];
  methods: Record<MethodKey, string>;
  processes: RviProcess[];
  writeForcing: boolean;
  writeNetcdf: boolean;
  customOutputs: CustomOutput[];
}

export const PROCESSES_WARNING = 'Could not parse hydrologic processes from this file. Save is blocked — use Code view to avoid overwriting custom Raven syntax.';

export function defaultRviConfig(calendar = 'GREGORIAN'): RviConfig {
  return {
    // A file without :RunName has none; "model_run" is only the field's placeholder.
    runName: '',
    calendar,
    silentMode: false,
    startDate: '2000-01-01',
    startTime: '00:00:00',
    duration: 365,
    timeStep: 24,
    metrics: ['NASH_SUTCLIFFE', 'RMSE'],
    methods: Object.fromEntries(METHOD_DIRECTIVES.map(([key, , value]) => [key, value])) as Record<MethodKey, string>,
    processes: [],
    writeForcing: false,
    writeNetcdf: false,
    customOutputs: [],
  };
}

const withoutComment = (line: string) => line.replace(/#.*$/, '').trim();
const wordsOf = (line: string) => words(withoutComment(line));
const firstWordIs = (line: string, word: string) => (wordsOf(line)[0] ?? '').toLowerCase() === word.toLowerCase();
const isBlockStart = (line: string) => /^:Hydrologi(c|cal)Processes\b/i.test(line.trim());
const isBlockEnd = (line: string) => /^:EndHydrologi(c|cal)Processes\b/i.test(line.trim());
/** A line that qualifies the process above it rather than adding one. */
const isConditionLine = (line: string) => /^:?-->/.test(line.trim());

/** Hours of a ":TimeStep" value: "hh:mm:ss", or days; undefined when unreadable or not positive. */
export function timeStepHours(value: string): number | undefined {
  const clock = /^(\d+):(\d{1,2})(?::(\d{1,2}(?:\.\d+)?))?$/.exec(value);
  const hours = clock ? Number(clock[1]) + Number(clock[2]) / 60 + Number(clock[3] ?? 0) / 3600 : Number(value) * 24;
  return Number.isFinite(hours) && hours > 0 ? hours : undefined;
}

/** Hours written as hh:mm:ss to the nearest second, at least one second. */
export function clockOf(hours: number): string {
  const seconds = Math.max(1, Math.round(hours * 3600));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor((seconds % 3600) / 60))}:${pad(seconds % 60)}`;
}

const daysBetween = (start: string, end: string) => (Date.parse(`${end}T00:00:00Z`) - Date.parse(`${start}T00:00:00Z`)) / 86_400_000;

const paramValue = (text: string): number | string => (text.trim() !== '' && Number.isFinite(Number(text)) ? Number(text) : text);

export interface RviParse {
  config: RviConfig;
  warnings: string[];
}

export function parseRvi(text: string, emptyCalendar = 'GREGORIAN'): RviParse {
  const config = defaultRviConfig(text.trim() === '' ? emptyCalendar : 'GREGORIAN');
  const lines = textLines(text);
  let inBlock = false;
  let paramsOf: string | undefined;
  const algorithmParams = new Map<string, Record<string, number | string>>();
  let endDate: string | undefined;
  let sawBlock = false;
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '') continue;
    if (inBlock) {
      if (isBlockEnd(line)) inBlock = false;
      else if (isConditionLine(line)) {
        const owner = config.processes[config.processes.length - 1];
        if (owner) owner.conditions = [...(owner.conditions ?? []), raw];
      } else if (!line.startsWith('#')) {
        const words = wordsOf(line).map((w, i) => (i === 0 ? w.replace(/^:/, '') : w));
        if (words.length >= 4) config.processes.push({ type: words[0]!, algorithm: words[1]!, from: words[2]!, to: words[3]!, source: line });
      }
      continue;
    }
    if (paramsOf !== undefined) {
      if (/^:EndAlgorithmParameters/i.test(line)) paramsOf = undefined;
      else if (!line.startsWith('#')) {
        const [name, value] = wordsOf(line);
        if (name && value !== undefined) algorithmParams.get(paramsOf)![name.toLowerCase()] = paramValue(value);
      }
      continue;
    }
    if (isBlockStart(line)) {
      inBlock = true;
      sawBlock = true;
      continue;
    }
    const words = wordsOf(line);
    const head = words[0] ?? '';
    const rest = words.slice(1).join(' ');
    const method = METHOD_DIRECTIVES.find(([, directive]) => head.toLowerCase() === directive.toLowerCase());
    if (method) {
      config.methods[method[0]] = rest;
      continue;
    }
    if (/^:AlgorithmParameters$/i.test(head)) {
      paramsOf = words[1] ?? '';
      algorithmParams.set(paramsOf, algorithmParams.get(paramsOf) ?? {});
      continue;
    }
    if (head.toLowerCase() === ':customoutput') {
      if (words.length >= 5) config.customOutputs.push({ frequency: words[1]!, statistic: words[2]!, variable: words[3]!, aggregation: words.slice(4).join(' ') });
      continue;
    }
    switch (head) {
      case ':RunName':
        config.runName = words[1] ?? '';
        break;
      case ':Calendar':
        config.calendar = words[1] ?? config.calendar;
        break;
      case ':SilentMode':
        config.silentMode = true;
        break;
      case ':StartDate':
        if (words[1]) config.startDate = words[1];
        if (words[2]) config.startTime = words[2];
        break;
      case ':StartTime':
        if (words[1]) config.startTime = words[1];
        break;
      case ':Duration': {
        const days = Number(words[1]);
        if (Number.isFinite(days)) config.duration = days;
        endDate = undefined; // Raven takes the last of :EndDate and :Duration
        break;
      }
      case ':EndDate':
        endDate = words[1];
        break;
      case ':TimeStep':
        config.timeStep = timeStepHours(words[1] ?? '') ?? config.timeStep;
        break;
      case ':EvaluationMetrics':
        config.metrics = words.slice(1);
        break;
      case ':WriteForcingFunctions':
        config.writeForcing = true;
        break;
      case ':WriteNetcdfFormat':
        config.writeNetcdf = true;
        break;
      default:
        break;
    }
  }
  if (endDate && daysBetween(config.startDate, endDate) > 0) config.duration = daysBetween(config.startDate, endDate);
  for (const process of config.processes) {
    const params = algorithmParams.get(process.algorithm);
    if (params && Object.keys(params).length > 0) process.params = { ...params };
  }
  const warnings = text.trim().length > 80 && sawBlock && config.processes.length === 0 ? [PROCESSES_WARNING] : [];
  return { config, warnings };
}

// ---------------------------------------------------------------------------------------
// Writing

const LABEL_WIDTH = 22;
export const methodLine = (directive: string, value: string) => `${directive.padEnd(LABEL_WIDTH - 1)} ${value}`;

export function processLine(p: RviProcess): string {
  return `  :${p.type.padEnd(16)} ${p.algorithm.padEnd(18)} ${p.from.padEnd(16)} ${p.to}`.trimEnd();
}

/** The process's line with its four words replaced where they stand. */
function patchProcessLine(original: string, p: RviProcess): string {
  const body = original.replace(/#.*$/, '');
  const spans = [...body.matchAll(/\S+/g)].slice(0, 4);
  if (spans.length < 4) return processLine(p);
  const wanted = [`${spans[0]![0].startsWith(':') ? ':' : ''}${p.type}`, p.algorithm, p.from, p.to];
  let out = original;
  for (let i = 3; i >= 0; i -= 1) {
    const s = spans[i]!;
    if (s[0] !== wanted[i]) out = out.slice(0, s.index) + wanted[i] + out.slice(s.index + s[0].length);
  }
  return out;
}

export function processBlock(processes: readonly RviProcess[], withComment: boolean): string[] {
  if (processes.length === 0) return [];
  return [...(withComment ? ['# Hydrologic Processes'] : []), ':HydrologicProcesses', ...processes.flatMap((p) => [processLine(p), ...(p.conditions ?? [])]), ':EndHydrologicProcesses'];
}

export function outputSection(config: RviConfig): string[] {
  const lines = [
    ...(config.writeForcing ? [':WriteForcingFunctions'] : []),
    ...(config.writeNetcdf ? [':WriteNetcdfFormat'] : []),
    ...config.customOutputs.map((o) => `:CustomOutput ${o.frequency} ${o.statistic} ${o.variable} ${o.aggregation}`),
  ];
  return lines.length > 0 ? ['# Output Options', ...lines] : [];
}

export function parameterBlocks(processes: readonly RviProcess[]): string[] {
  const blocks = processes.filter((p) => p.params && Object.keys(p.params).length > 0);
  if (blocks.length === 0) return [];
  const out = ['# Algorithm-specific parameters'];
  for (const p of blocks) {
    out.push(`:AlgorithmParameters ${p.algorithm}`);
    for (const [name, value] of Object.entries(p.params!)) out.push(`  ${name.toUpperCase()} ${typeof value === 'number' ? String(value) : value}`);
    out.push(':EndAlgorithmParameters');
  }
  return out;
}

const DAY_MS = 86_400_000;
function endDateOf(config: RviConfig): string {
  const start = Date.parse(`${config.startDate}T00:00:00Z`);
  return Number.isFinite(start) ? dateText(start + config.duration * DAY_MS) : config.startDate;
}

/** The line with the text after its directive (up to a comment) replaced, spacing kept. */
export function replaceValue(line: string, value: string): string {
  const match = /^(\s*\S+)(\s*)([^#]*?)(\s*(#.*)?)$/.exec(line);
  if (!match) return value;
  const gap = match[2] || ' ';
  return `${match[1]}${gap}${value}${match[4] ?? ''}`;
}

const sameOutputs = (a: RviConfig, b: RviConfig) =>
  a.writeForcing === b.writeForcing &&
  a.writeNetcdf === b.writeNetcdf &&
  a.customOutputs.length === b.customOutputs.length &&
  a.customOutputs.every((o, i) => JSON.stringify(o) === JSON.stringify(b.customOutputs[i]));

const processKey = (p: RviProcess) => `${p.type}|${p.algorithm}|${p.from}|${p.to}`;
const sameProcesses = (a: readonly RviProcess[], b: readonly RviProcess[]) => a.length === b.length && a.every((p, i) => processKey(p) === processKey(b[i]!));
const paramsKey = (list: readonly RviProcess[]) => JSON.stringify(list.map((p) => [p.algorithm, p.params ?? {}]));

const isOutputLine = (line: string) => /^(:WriteForcingFunctions|:WriteNetcdfFormat)\b/.test(line.trim()) || /^:CustomOutput\b/i.test(line.trim());
const isOwnComment = (line: string, text: string) => line.trim().startsWith(text);

/** The new process block lines in place of the old block's lines, other lines of the block kept. */
function mergeProcessBlock(blockLines: readonly string[], processes: readonly RviProcess[]): string[] {
  const slots: number[] = [];
  blockLines.forEach((line, i) => {
    if (i === 0 || i === blockLines.length - 1 || line.trim() === '' || line.trim().startsWith('#') || isConditionLine(line)) return;
    if (wordsOf(line).length >= 4) slots.push(i);
  });
  const used = new Set<number>();
  const rendered = processes.map((p) => {
    const at = slots.find((s) => !used.has(s) && blockLines[s]!.trim() === p.source);
    if (at === undefined) return [processLine(p), ...(p.conditions ?? [])];
    used.add(at);
    const original = blockLines[at]!;
    const line = processKey(p) === processKey(parseRvi(`:HydrologicProcesses\n${original}\n:EndHydrologicProcesses`).config.processes[0] ?? p) ? original : patchProcessLine(original, p);
    return [line, ...(p.conditions ?? [])];
  });
  const out: string[] = [];
  let next = 0;
  const push = (lines: string[]) => out.push(...lines);
  blockLines.forEach((line, i) => {
    // Condition lines are written with the process they belong to.
    if (i > 0 && i < blockLines.length - 1 && isConditionLine(line)) return;
    const slot = slots.indexOf(i);
    if (slot < 0) {
      if (i === blockLines.length - 1 && isBlockEnd(line)) while (next < rendered.length) push(rendered[next++]!);
      out.push(line);
      return;
    }
    if (next < rendered.length) push(rendered[next++]!);
    if (slot === slots.length - 1) while (next < rendered.length) push(rendered[next++]!);
  });
  if (!isBlockEnd(blockLines[blockLines.length - 1] ?? '')) while (next < rendered.length) push(rendered[next++]!);
  return out;
}

/** A whole new .rvi for an empty file. */
export function writeNewRvi(config: RviConfig, today = todayUtc()): string {
  const out = ['# Raven Model Input File', '# Generated by Tolvane GUI', '', ':FileType rvi ASCII Raven 3.7', ':Application Hydrologic Model', ':WrittenBy Tolvane', `:CreationDate ${today}`, ''];
  for (const [key, directive] of METHOD_DIRECTIVES) out.push(methodLine(directive, config.methods[key]));
  out.push('', '# Model Options', `:Calendar ${config.calendar}`, ...(config.runName.trim() ? [`:RunName ${config.runName.trim()}`] : []), `:EvaluationMetrics ${config.metrics.join(' ')}`);
  if (config.silentMode) out.push(':SilentMode');
  out.push('', '# Simulation Period', `:StartDate ${config.startDate} ${config.startTime}`, `:Duration ${formatNumber(config.duration)}`, `:TimeStep ${clockOf(config.timeStep)}`, '');
  const outputs = outputSection(config);
  if (outputs.length > 0) out.push(...outputs, '');
  const block = processBlock(config.processes, true);
  if (block.length > 0) out.push(...block, '');
  const params = parameterBlocks(config.processes);
  if (params.length > 0) out.push(...params, '');
  out.push(':End');
  return `${out.join('\n')}\n`;
}

/**
 * The configuration merged into the existing text. What did not change keeps its line;
 * changed values are replaced where they stand; the output switches, the process block and
 * the algorithm parameters are rewritten only when they changed.
 */
export function writeRvi(config: RviConfig, text: string, today = todayUtc()): string {
  if (text.trim() === '') return writeNewRvi(config, today);
  const before = parseRvi(text).config;
  const { lines, join } = editableLines(text);
  const out: string[] = [];
  const methodsWritten = new Set<MethodKey>();
  const outputsChanged = !sameOutputs(before, config);
  const processesChanged = !sameProcesses(before.processes, config.processes);
  const paramsChanged = processesChanged || paramsKey(before.processes) !== paramsKey(config.processes);
  let outputsWritten = !outputsChanged;
  let processesWritten = !processesChanged;
  let paramsWritten = !paramsChanged;
  let sawSilent = false;
  let endDateLine = -1;
  let runNameAt = -1;
  let sawEnd = false;

  const pendingMethods = () =>
    METHOD_DIRECTIVES.filter(([key]) => !methodsWritten.has(key) && config.methods[key] !== before.methods[key]).map(([key, directive]) => {
      methodsWritten.add(key);
      return methodLine(directive, config.methods[key]);
    });

  const tail = (): string[] => {
    const extra: string[] = [];
    if (!outputsWritten) extra.push(...outputSection(config));
    outputsWritten = true;
    if (!processesWritten) extra.push(...processBlock(config.processes, true));
    processesWritten = true;
    if (!paramsWritten) extra.push(...parameterBlocks(config.processes));
    paramsWritten = true;
    return extra;
  };

  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    const trimmed = line.trim();
    if (isBlockStart(trimmed)) {
      let end = i;
      while (end < lines.length - 1 && !isBlockEnd(lines[end]!)) end += 1;
      const block = lines.slice(i, end + 1);
      if (!processesChanged) out.push(...block);
      else if (config.processes.length > 0) out.push(...mergeProcessBlock(block, config.processes));
      processesWritten = true;
      i = end;
      continue;
    }
    if (/^:AlgorithmParameters\b/i.test(trimmed)) {
      let end = i;
      while (end < lines.length - 1 && !/^:EndAlgorithmParameters/i.test(lines[end]!.trim())) end += 1;
      if (!paramsChanged) out.push(...lines.slice(i, end + 1));
      i = end;
      continue;
    }
    const method = METHOD_DIRECTIVES.find(([, directive]) => firstWordIs(trimmed, directive));
    if (method) {
      const [key] = method;
      if (methodsWritten.has(key)) continue;
      methodsWritten.add(key);
      out.push(config.methods[key] === before.methods[key] ? line : replaceValue(line, config.methods[key]));
      continue;
    }
    if (isOutputLine(trimmed) || (outputsChanged && isOwnComment(trimmed, '# Output Options'))) {
      if (!outputsChanged) out.push(line);
      else if (!outputsWritten) {
        out.push(...outputSection(config));
        outputsWritten = true;
      }
      continue;
    }
    if ((processesChanged && isOwnComment(trimmed, '# Hydrologic Processes') && !lines.slice(i + 1, i + 3).some((l) => isBlockStart(l))) || (paramsChanged && isOwnComment(trimmed, '# Algorithm-specific parameters'))) continue;
    if (firstWordIs(trimmed, ':End')) {
      sawEnd = true;
      out.push(...pendingMethods(), ...tail(), line);
      continue;
    }
    if (isOwnComment(trimmed, '# Model Options')) {
      out.push(...pendingMethods(), line);
      continue;
    }
    const head = wordsOf(trimmed)[0] ?? '';
    switch (head) {
      case ':RunName':
        runNameAt = out.length;
        out.push(config.runName === before.runName ? line : replaceValue(line, config.runName));
        continue;
      case ':Calendar':
        out.push(config.calendar === before.calendar ? line : replaceValue(line, config.calendar));
        continue;
      case ':StartDate':
        out.push(config.startDate === before.startDate && config.startTime === before.startTime ? line : replaceValue(line, `${config.startDate} ${config.startTime}`));
        continue;
      case ':Duration':
        out.push(config.duration === before.duration ? line : replaceValue(line, String(config.duration)));
        continue;
      case ':EndDate':
        endDateLine = out.length;
        out.push(line);
        continue;
      case ':TimeStep': {
        const hours = timeStepHours(wordsOf(trimmed)[1] ?? '');
        out.push(hours !== undefined && Math.abs(hours - config.timeStep) < 1e-9 ? line : replaceValue(line, clockOf(config.timeStep)));
        continue;
      }
      case ':EvaluationMetrics':
        out.push(config.metrics.join(' ') === before.metrics.join(' ') ? line : replaceValue(line, config.metrics.join(' ')));
        continue;
      case ':SilentMode':
        sawSilent = true;
        if (config.silentMode) out.push(line);
        continue;
      default:
        out.push(line);
    }
  }
  // A period written with :EndDate follows a changed duration, beside a :Duration line too:
  // Raven runs whichever of the two comes last.
  if (endDateLine >= 0 && config.duration !== before.duration) {
    const time = wordsOf(out[endDateLine]!)[2];
    out[endDateLine] = replaceValue(out[endDateLine]!, `${endDateOf(config)}${time ? ` ${time}` : ''}`);
  }
  const methods = pendingMethods();
  if (methods.length > 0) out.push(...methods);
  // A run name given to a file that had none goes first, where Raven's own files keep it.
  if (runNameAt < 0 && config.runName.trim() !== '' && config.runName !== before.runName) {
    const first = out.findIndex((l) => l.trim() !== '' && !l.trim().startsWith('#'));
    out.splice(first < 0 ? out.length : first, 0, `:RunName ${config.runName.trim()}`);
    runNameAt = first < 0 ? out.length - 1 : first;
  }
  if (config.silentMode && !sawSilent) {
    if (runNameAt >= 0) out.splice(runNameAt + 1, 0, ':SilentMode');
    else out.push(':SilentMode');
  }
  if (!sawEnd) {
    const extra = tail();
    if (extra.length > 0) {
      const trailing = out.length > 0 && out[out.length - 1]!.trim() === '' ? out.pop() : undefined;
      out.push(...extra, ':End');
      if (trailing !== undefined) out.push(trailing);
    }
  }
  return join(out);
}

// ---------------------------------------------------------------------------------------
// Output options as ids of the catalogue

const CUSTOM_IDS: Record<string, string> = { SNOW: 'custom_snow', 'SOIL[0]': 'custom_soil0', 'SOIL[1]': 'custom_soil1', PET: 'custom_pet', PRECIP: 'custom_precip', POTENTIAL_MELT: 'custom_melt' };
export const STANDARD_IDS = ['standard_hydrographs', 'standard_watershed_storage', 'standard_diagnostics'];

export function tickedOptionIds(config: RviConfig): Set<string> {
  const ids = new Set(STANDARD_IDS);
  if (config.writeForcing) ids.add('flag_write_forcing_functions');
  if (config.writeNetcdf) ids.add('flag_write_netcdf');
  for (const o of config.customOutputs) {
    const id = CUSTOM_IDS[o.variable.toUpperCase()];
    if (id) ids.add(id);
  }
  return ids;
}

/** Custom outputs that no catalogue option stands for. */
export const advancedOutputs = (config: RviConfig) => config.customOutputs.filter((o) => !CUSTOM_IDS[o.variable.toUpperCase()]);

export function withTickedOptions(config: RviConfig, ids: ReadonlySet<string>): RviConfig {
  const catalogued = Object.entries(CUSTOM_IDS)
    .filter(([, id]) => ids.has(id))
    .map(([variable, id]) => config.customOutputs.find((o) => CUSTOM_IDS[o.variable.toUpperCase()] === id) ?? { frequency: 'DAILY', statistic: 'AVERAGE', variable, aggregation: 'ENTIRE_WATERSHED' });
  return { ...config, writeForcing: ids.has('flag_write_forcing_functions'), writeNetcdf: ids.has('flag_write_netcdf'), customOutputs: [...catalogued, ...advancedOutputs(config)] };
}
