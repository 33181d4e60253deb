// What the model's gauge reads before and after a forcing import, worked out from the model
// files before anything is written, so the wizard can show it and ask before a file is
// unlinked: the first gauge's inline blocks and linked files with the variables each
// supplies, which of them the new file takes the place of (those that supply any of its
// quantities), what the model's .rvi methods read from gauges and who supplies it afterwards.
// For an observation import: whether the subbasin already has a series of the same kind.

export interface ModelText {
  name: string;
  content?: string | undefined;
}

/** One inline block or linked file of the gauge. */
export interface GaugeSource {
  /** The linked file's name, or "Inline :MultiData block". */
  label: string;
  linked: boolean;
  /** Raven variable names, upper case; null when the file is not among the model files. */
  variables: string[] | null;
}

export interface GaugePlanStation {
  name: string;
  latitude?: number | null;
  longitude?: number | null;
}

export interface GaugePlan {
  /** The gauge's name as Raven reports it; null when the model has no gauge (one is added). */
  gauge: string | null;
  before: GaugeSource[];
  after: GaugeSource[];
  /** The sources the new file replaces: they are no longer linked from the main .rvt. */
  unlinked: GaugeSource[];
  /** Linked files outside the model folder's top level, whose variables are not known here: replaced if they supply the same quantities. */
  uncertain: GaugeSource[];
  /** Variables the replaced sources supplied that the new file does not. */
  lost: string[];
  /** What the .rvi's methods read from gauges, and whether it is supplied afterwards. */
  needs: { method: string; variables: string[]; suppliedBefore: boolean; suppliedAfter: boolean }[];
  /** The gauge keeps its place while the data come from another station. */
  stationNote: string | null;
  /** Unlinking a file, or leaving a method without its data, needs the user's word first. */
  needsConsent: boolean;
}

export const NEW_FILE_LABEL = 'New forcing file (this import)';

// Data-driven methods of the .rvi and the variables (any one) each reads from the gauges.
const DATA_METHODS: readonly { directive: string; method: string; variables: string[] }[] = [
  { directive: 'evaporation', method: 'pet_data', variables: ['PET'] },
  { directive: 'ow_evaporation', method: 'pet_data', variables: ['OW_PET', 'PET'] },
  { directive: 'swradiationmethod', method: 'sw_rad_data', variables: ['SHORTWAVE'] },
  { directive: 'lwradiationmethod', method: 'lw_rad_data', variables: ['LW_RADIA'] },
  { directive: 'lwradiationmethod', method: 'lw_inc_data', variables: ['LW_INCOMING'] },
  { directive: 'cloudcovermethod', method: 'cloudcov_data', variables: ['CLOUD_COVER'] },
  { directive: 'relativehumiditymethod', method: 'relhum_data', variables: ['REL_HUMIDITY'] },
  { directive: 'windspeedmethod', method: 'windvel_data', variables: ['WIND_VEL'] },
  { directive: 'potentialmeltmethod', method: 'potmelt_data', variables: ['POTENTIAL_MELT'] },
  { directive: 'rainsnowfraction', method: 'rainsnow_data', variables: ['SNOW_FRAC', 'SNOWFALL'] },
  { directive: 'airpressuremethod', method: 'airpress_data', variables: ['AIR_PRES'] },
];

/** Raven keeps daily and plain temperatures as one quantity, and rain and snow as parts of precipitation. */
export function quantityOf(variable: string): string {
  const v = variable.toUpperCase();
  if (v === 'TEMP_DAILY_MAX') return 'TEMP_MAX';
  if (v === 'TEMP_DAILY_MIN') return 'TEMP_MIN';
  if (v === 'TEMP_DAILY_AVE') return 'TEMP_AVE';
  if (v === 'RAINFALL' || v === 'SNOWFALL') return 'PRECIP';
  return v;
}

/** The words of a line before its comment, split at blanks, tabs and commas as Raven does. */
const words = (line: string) => (line.split('#')[0] ?? '').split(/[\s,]+/).filter(Boolean);
const lines = (text: string) => text.split(/\r?\n/);
const baseName = (path: string) => path.replace(/\\/g, '/').split('/').pop() ?? path;
const normal = (path: string) => path.replace(/\\/g, '/').replace(/^\.\//, '').toLowerCase();

function findFile(files: readonly ModelText[], reference: string): ModelText | undefined {
  const wanted = normal(reference);
  return files.find((f) => normal(f.name) === wanted) ?? files.find((f) => normal(baseName(f.name)) === normal(baseName(reference)));
}

/** The variables the header lines of a text name: :Parameters of a :MultiData, the type of a :Data. */
export function suppliedVariables(text: string): string[] {
  const out: string[] = [];
  for (const line of lines(text)) {
    const w = words(line.trim());
    const head = w[0]?.toLowerCase();
    if (head === ':parameters') out.push(...w.slice(1).map((v) => v.toUpperCase()));
    else if ((head === ':data' || head === ':forcingtype') && w[1]) out.push(w[1].toUpperCase());
  }
  return [...new Set(out)];
}

/** The primary .rvi and its .rvt: the .rvt whose stem an .rvi shares, else the first of each. */
function mainFiles(files: readonly ModelText[], stem?: string | null) {
  const of = (ext: string) => files.filter((f) => f.name.toLowerCase().endsWith(ext) && !f.name.includes('/'));
  const stemOf = (f: ModelText) => f.name.replace(/\.[^.]+$/, '');
  const rvis = of('.rvi');
  const rvts = of('.rvt');
  const rvi = (stem ? rvis.find((f) => stemOf(f) === stem) : undefined) ?? rvis.find((r) => rvts.some((t) => stemOf(t) === stemOf(r))) ?? rvis[0];
  const rvt = (rvi ? rvts.find((t) => stemOf(t) === stemOf(rvi)) : undefined) ?? rvts[0];
  return { rvi, rvt };
}

interface Gauge {
  name: string;
  sources: GaugeSource[];
  place: string | null;
}

/** The first :Gauge block of the main .rvt with its data sources; null without one. */
export function firstGauge(files: readonly ModelText[], rvt: ModelText | undefined): Gauge | null {
  const text = lines(rvt?.content ?? '');
  const start = text.findIndex((l) => words(l.trim())[0]?.toLowerCase() === ':gauge');
  if (start < 0) return null;
  const name = words(text[start]!.trim())[1] ?? 'Gauge1';
  const sources: GaugeSource[] = [];
  const place: Record<string, string> = {};
  for (let i = start + 1; i < text.length; i += 1) {
    const w = words(text[i]!.trim());
    const head = w[0]?.toLowerCase();
    if (head === ':endgauge') break;
    if (head === ':latitude' || head === ':longitude' || head === ':elevation') place[head.slice(1)] = w[1] ?? '';
    if (head === ':redirecttofile' && w[1]) {
      const target = findFile(files, w[1]);
      sources.push({ label: w[1], linked: true, variables: target?.content !== undefined ? suppliedVariables(target.content) : null });
    } else if (head === ':multidata' || head === ':data') {
      const end = head === ':multidata' ? ':endmultidata' : ':enddata';
      let j = i;
      while (j < text.length && words(text[j]!.trim())[0]?.toLowerCase() !== end) j += 1;
      sources.push({ label: `Inline ${head === ':multidata' ? ':MultiData' : ':Data'} block`, linked: false, variables: suppliedVariables(text.slice(i, j).join('\n')) });
      i = j;
    }
  }
  const at = ['latitude', 'longitude'].every((k) => place[k] !== undefined)
    ? `latitude ${place.latitude}, longitude ${place.longitude}${place.elevation !== undefined ? `, elevation ${place.elevation} m` : ''}`
    : null;
  return { name, sources, place: at };
}

/** What the .rvi's methods read from the gauges. */
export function gaugeNeeds(rvi: string): { method: string; variables: string[] }[] {
  const out: { method: string; variables: string[] }[] = [];
  for (const line of lines(rvi)) {
    const w = words(line.trim());
    if (!w[0]?.startsWith(':') || !w[1]) continue;
    const found = DATA_METHODS.find((m) => m.directive === w[0]!.slice(1).toLowerCase() && m.method === w[1]!.toLowerCase());
    if (found) out.push({ method: `${w[0]} ${w[1]}`, variables: found.variables });
  }
  return out;
}

const supplies = (sources: readonly GaugeSource[], wanted: readonly string[]) =>
  sources.some((s) => s.variables === null || s.variables.some((v) => wanted.includes(v)));

/**
 * The plan of a forcing import that supplies `imported` (Raven variables), as the server
 * wires it: the new file takes the place of every source of the first gauge that supplies
 * only quantities it brings; a source that also supplies others stays linked (the new file
 * is read after it, so its values win where both give one); a gauge is added when the
 * model has none.
 */
export function forcingPlan(files: readonly ModelText[], imported: readonly string[], station?: GaugePlanStation | null, stem?: string | null): GaugePlan {
  const { rvi, rvt } = mainFiles(files, stem);
  const gauge = firstGauge(files, rvt);
  const before = gauge?.sources ?? [];
  const newQuantities = new Set(imported.map(quantityOf));
  const overlaps = (s: GaugeSource) => s.variables !== null && s.variables.some((v) => newQuantities.has(quantityOf(v)));
  const onlyImported = (s: GaugeSource) => s.variables !== null && s.variables.every((v) => newQuantities.has(quantityOf(v)));
  const unlinked = before.filter((s) => overlaps(s) && onlyImported(s));
  const uncertain = before.filter((s) => s.variables === null);
  const kept = before.filter((s) => !unlinked.includes(s));
  const added: GaugeSource = { label: NEW_FILE_LABEL, linked: true, variables: imported.map((v) => v.toUpperCase()) };
  const after = [...kept, added];
  const lost = [...new Set(unlinked.flatMap((s) => s.variables ?? []).filter((v) => !newQuantities.has(quantityOf(v))))];
  const needs = gaugeNeeds(rvi?.content ?? '').map((n) => ({
    ...n,
    suppliedBefore: supplies(before, n.variables),
    suppliedAfter: supplies(after, n.variables),
  }));
  const stationNote =
    gauge && station?.name
      ? `${gauge.name} keeps its ${gauge.place ? `place (${gauge.place})` : 'place'} while its forcing comes from station ${station.name}${
          station.latitude != null && station.longitude != null ? ` (latitude ${station.latitude}, longitude ${station.longitude})` : ''
        }. Check that the station stands for the basin, or edit the gauge in the .rvt.`
      : null;
  return {
    gauge: gauge?.name ?? null,
    before,
    after,
    unlinked,
    uncertain,
    lost,
    needs,
    stationNote,
    needsConsent: unlinked.length > 0 || uncertain.length > 0 || needs.some((n) => n.suppliedBefore && !n.suppliedAfter),
  };
}

/** The files holding observations of this kind ("HYDROGRAPH") for the subbasin already. */
export function existingObservations(files: readonly ModelText[], kind: string, subbasinId: number): string[] {
  const out: string[] = [];
  for (const f of files) {
    if (!/\.rvt$/i.test(f.name)) continue;
    const found = lines(f.content ?? '').some((l) => {
      const w = words(l.trim());
      return w[0]?.toLowerCase() === ':observationdata' && w[1]?.toUpperCase() === kind.toUpperCase() && w[2] === String(subbasinId);
    });
    if (found) out.push(f.name);
  }
  return out;
}

/** "PET, TEMP_AVE", or "nothing" for none; "unknown (not among the model files)" for an unread file. */
export function variablesText(variables: readonly string[] | null): string {
  if (variables === null) return 'unknown (not among the model files)';
  return variables.length ? variables.join(', ') : 'nothing';
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The forcing variables and the station of a normalised dataset, as the write will use them. */
export function datasetForcing(dataset: unknown): { variables: string[]; station: GaugePlanStation | null } {
  if (!isObject(dataset)) return { variables: [], station: null };
  const series = Array.isArray(dataset.series) ? dataset.series.filter(isObject) : [];
  const variables = series.filter((s) => s.role === 'forcing' && typeof s.variable === 'string').map((s) => String(s.variable));
  const st = isObject(dataset.station) && typeof dataset.station.name === 'string' && dataset.station.name !== '' ? dataset.station : null;
  const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return { variables, station: st ? { name: String(st.name), latitude: number(st.latitude), longitude: number(st.longitude) } : null };
}

/** The observation kind of a normalised dataset's first series, as Raven names it. */
export function datasetObservationKind(dataset: unknown): string | null {
  if (!isObject(dataset) || !Array.isArray(dataset.series)) return null;
  const first = dataset.series.find(isObject);
  if (!first || first.role !== 'observation' || typeof first.variable !== 'string') return null;
  return first.variable.toUpperCase() === 'STAGE' ? 'WATER_LEVEL' : first.variable.toUpperCase();
}
