// What the model's gauge reads after a forcing import: the server works it out from the
// model files before anything is written (each quantity the new file brings read from it
// alone, what the older files give besides kept in use) and the wizard shows it, with what
// the model's .rvi methods read from gauges and whether it is still supplied, and asks
// before old data are replaced. For an observation import: whether the subbasin already
// has a series of the same kind.
import type { GaugeChange, WritePlanAnswer } from '../../../api/data';
import type { ModelReads } from '../../../api/models';
import { splitLines, words as wordsIn } from '../../../lib/text';

export interface ModelText {
  name: string;
  content?: string | undefined;
}

export interface GaugePlanStation {
  name: string;
  latitude?: number | null;
  longitude?: number | null;
}

export interface GaugePlan {
  change: GaugeChange;
  /** Linked files whose variables the server could not read: they stay linked beside the new file. */
  unread: string[];
  /** What the .rvi's methods read from gauges, and whether it is supplied afterwards. */
  needs: { method: string; variables: string[]; suppliedBefore: boolean; suppliedAfter: boolean }[];
  /** The gauge keeps its place while the data come from another station. */
  stationNote: string | null;
  /** Replacing old data, or leaving a method without its data, needs the user's word first. */
  needsConsent: boolean;
}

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

/** The words of a line before its comment, split at blanks, tabs and commas as Raven does. */
const words = (line: string) => wordsIn(line.split('#')[0] ?? '', { commas: true });

/** The names of the .rvi and the .rvt Raven reads, as the server's model reader answers them. */
export interface MainNames {
  rvi?: string | null;
  rvt?: string | null;
}

/** The files Raven reads for a kind of main file (the main file and those it redirects to), as the server answers them. */
export function filesRavenReads(files: readonly ModelText[], reads: ModelReads | undefined, kind: 'rvh' | 'rvt'): ModelText[] {
  const paths = (reads?.files ?? []).filter((f) => f.main_kind === kind && f.problem === null).map((f) => f.path);
  return files.filter((f) => paths.includes(f.name));
}

function mainFiles(files: readonly ModelText[], main: MainNames | undefined) {
  const named = (name: string | null | undefined) => (name ? files.find((f) => f.name === name) : undefined);
  return { rvi: named(main?.rvi), rvt: named(main?.rvt) };
}

/** Each :Gauge block's name (its own, else "Gauge{n}" by its place, as Raven names it) and place. */
export function gaugesOf(rvt: ModelText | undefined): { name: string; place: string | null; latitude: number | null; longitude: number | null }[] {
  const text = splitLines(rvt?.content ?? '');
  const out: { name: string; place: string | null; latitude: number | null; longitude: number | null }[] = [];
  for (let start = 0; start < text.length; start += 1) {
    const head = words(text[start]!.trim());
    if (head[0]?.toLowerCase() !== ':gauge') continue;
    const name = head.slice(1).join(' ') || `Gauge${out.length + 1}`;
    const place: Record<string, string> = {};
    for (let i = start + 1; i < text.length; i += 1) {
      const w = words(text[i]!.trim());
      const key = w[0]?.toLowerCase();
      if (key === ':endgauge' || key === ':gauge') break;
      if (key === ':latitude' || key === ':longitude' || key === ':elevation') place[key.slice(1)] = w[1] ?? '';
    }
    const at = ['latitude', 'longitude'].every((k) => place[k] !== undefined)
      ? `latitude ${place.latitude}, longitude ${place.longitude}${place.elevation !== undefined ? `, elevation ${place.elevation} m` : ''}`
      : null;
    const number = (v: string | undefined) => (v !== undefined && Number.isFinite(Number(v)) && v !== '' ? Number(v) : null);
    out.push({ name, place: at, latitude: number(place.latitude), longitude: number(place.longitude) });
  }
  return out;
}

const letters = (name: string) => name.toUpperCase().replace(/[^A-Z0-9]+/g, ' ').trim();

// About 2 km: a gauge this near the station stands where the station does.
const SAME_PLACE_DEGREES = 0.02;

/**
 * The gauge the station's data are most likely for: the one whose name holds the station's
 * ("GLEN ALLAN" in "Glen Allan EC Climate Station"), else the one standing at its place.
 */
export function suggestedGauge(files: readonly ModelText[], names: readonly string[], station: GaugePlanStation | null | undefined, main?: MainNames): string | null {
  if (!station?.name) return null;
  const wanted = letters(station.name);
  const byName = names.filter((n) => wanted !== '' && ` ${letters(n)} `.includes(` ${wanted} `));
  if (byName.length === 1) return byName[0]!;
  if (station.latitude == null || station.longitude == null) return null;
  const { latitude, longitude } = station;
  const near = gaugesOf(mainFiles(files, main).rvt).filter(
    (g) => names.includes(g.name) && g.latitude !== null && g.longitude !== null &&
      Math.abs(g.latitude - latitude) <= SAME_PLACE_DEGREES && Math.abs(g.longitude - longitude) <= SAME_PLACE_DEGREES,
  );
  return near.length === 1 ? near[0]!.name : null;
}

/** What the .rvi's methods read from the gauges. */
export function gaugeNeeds(rvi: string): { method: string; variables: string[] }[] {
  const out: { method: string; variables: string[] }[] = [];
  for (const line of splitLines(rvi)) {
    const w = words(line.trim());
    if (!w[0]?.startsWith(':') || !w[1]) continue;
    const found = DATA_METHODS.find((m) => m.directive === w[0]!.slice(1).toLowerCase() && m.method === w[1]!.toLowerCase());
    if (found) out.push({ method: `${w[0]} ${w[1]}`, variables: found.variables });
  }
  return out;
}

const upper = (names: readonly string[]) => names.map((v) => v.toUpperCase());

/**
 * The Write step's plan of a forcing import from the server's answer, with what the model's
 * .rvi methods read from the gauge before and after; null when the server had none.
 */
export function forcingPlan(files: readonly ModelText[], answer: WritePlanAnswer | null | undefined, station?: GaugePlanStation | null, main?: MainNames): GaugePlan | null {
  const change = answer?.gauges[0];
  if (!change) return null;
  const { rvi, rvt } = mainFiles(files, main);
  const unread = change.sources.filter((s) => s.change === 'unread').map((s) => s.file);
  const before = change.sources.flatMap((s) => upper(s.variables ?? []));
  const after = [...upper(change.from_new), ...upper(change.kept.map((k) => k.variable))];
  const needs = gaugeNeeds(rvi?.content ?? '').map((n) => ({
    ...n,
    suppliedBefore: unread.length > 0 || n.variables.some((v) => before.includes(v)),
    suppliedAfter: unread.length > 0 || n.variables.some((v) => after.includes(v)),
  }));
  // The place of the gauge the data are written for, not of the file's first gauge.
  const gauge = change.added ? null : gaugesOf(rvt).find((g) => g.name === change.gauge) ?? null;
  const stationNote =
    gauge && station?.name
      ? `${change.gauge} keeps its ${gauge.place ? `place (${gauge.place})` : 'place'} while its forcing comes from station ${station.name}${
          station.latitude != null && station.longitude != null ? ` (latitude ${station.latitude}, longitude ${station.longitude})` : ''
        }. Check that the station stands for the basin, or edit the gauge in the .rvt.`
      : null;
  return {
    change,
    unread,
    needs,
    stationNote,
    needsConsent: change.dropped.length > 0 || unread.length > 0 || needs.some((n) => n.suppliedBefore && !n.suppliedAfter),
  };
}

/** "PET from data_obs/meteo.rvt, copied into meteo_kept.rvt": what stays, file by file. */
export function keptLines(change: GaugeChange): string[] {
  return change.sources
    .map((s) => {
      const kept = change.kept.filter((k) => k.file === s.file).map((k) => k.variable);
      if (kept.length === 0) return null;
      const only = `, which keeps only ${kept.length === 1 ? 'that column' : 'those columns'}`;
      const copied = s.kept_in && s.kept_in !== s.file ? `, its ${kept.length === 1 ? 'column' : 'columns'} copied into ${s.kept_in}` : only;
      const where = s.change === 'split' ? copied : '';
      return `${kept.join(', ')} from ${s.file}${where}`;
    })
    .filter((l): l is string => l !== null);
}

/** "SNOWFALL of data_obs/meteo.rvt, replaced by PRECIP": what the new file's variables take the place of. */
export function droppedLines(change: GaugeChange): string[] {
  return change.dropped.map((d) => `${d.variable} of ${d.file}, replaced by ${d.replaced_by.join(' and ')}`);
}

/** The files holding observations of this kind ("HYDROGRAPH") for the subbasin already. */
export function existingObservations(files: readonly ModelText[], reads: ModelReads | undefined, kind: string, subbasinId: number): string[] {
  const out: string[] = [];
  for (const f of filesRavenReads(files, reads, 'rvt')) {
    const found = splitLines(f.content ?? '').some((l) => {
      const w = words(l.trim());
      return w[0]?.toLowerCase() === ':observationdata' && w[1]?.toUpperCase() === kind.toUpperCase() && w[2] === String(subbasinId);
    });
    if (found) out.push(f.name);
  }
  return out;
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
