// Raven's hydrologic processes with their algorithms, as the visual editors and the
// built-in reference offer them.

export const CATALOGUE_VERSION = '3.7-manual';

export interface AlgorithmParameter {
  name: string;
  label: string;
  type: 'number';
  default: number;
  min: number;
  max: number;
  step: number;
  unit: string;
  help: string;
  required: boolean;
}

export interface Algorithm {
  value: string;
  label: string;
  description: string;
  parameters: AlgorithmParameter[];
}

export interface ProcessEntry {
  type: string;
  label: string;
  algorithms: Algorithm[];
  defaultFrom: string;
  defaultTo: string;
  fromOptions: string[];
  toOptions: string[];
  description: string;
}

export const STORAGES = [
  'ATMOSPHERE', 'ATMOS_PRECIP', 'PONDED_WATER', 'SURFACE_WATER', 'SOIL[0]', 'SOIL[1]', 'SOIL[2]', 'GROUNDWATER', 'SNOW',
  'SNOW_LIQ', 'CANOPY', 'CANOPY_SNOW', 'GLACIER', 'GLACIER_ICE', 'DEPRESSION', 'WETLAND', 'LAKE_STORAGE',
  'CONVOLUTION[0]', 'CONVOLUTION[1]',
] as const;

const celsius = (
  name: string,
  label: string,
  value: number,
  min: number,
  max: number,
  required: boolean,
  help: string,
): AlgorithmParameter => ({ name, label, type: 'number', default: value, min, max, step: 0.1, unit: '°C', help, required });

const PARAMETERS: Record<string, AlgorithmParameter[]> = {
  PRECIP_RAVEN: [
    celsius('rain_snow_temp', 'Rain/Snow Temperature Threshold', 0, -10, 10, true,
      'Temperature threshold for rain vs snow. Below this temperature, precipitation falls as snow.'),
    celsius('rain_snow_delta', 'Rain/Snow Transition Range', 2, 0, 10, false,
      'Temperature range over which precipitation transitions from all snow to all rain.'),
  ],
  RAINSNOW_DINGMAN: [
    celsius('temp_snow', 'Snow temperature', -2, -10, 5, true, 'Temperature below which all precipitation is snow.'),
    celsius('temp_rain', 'Rain temperature', 2, -5, 10, true, 'Temperature above which all precipitation is rain.'),
  ],
  RAINSNOW_HBV: [
    celsius('tt', 'Threshold Temperature (TT)', 0, -5, 5, true, 'HBV threshold temperature parameter.'),
    celsius('ttint', 'Temperature Interval (TTINT)', 2, 0, 5, true, 'HBV temperature interval for mixed precipitation.'),
  ],
  RAINSNOW_THRESHOLD: [
    celsius('threshold_temp', 'Threshold temperature', 0, -10, 10, true, 'Simple threshold temperature. Below = snow, above = rain.'),
  ],
};

const algorithm = (value: string, description: string): Algorithm => ({
  value,
  label: value === 'PRECIP_RAVEN' ? 'PRECIP_RAVEN (Standard)' : value,
  description,
  parameters: PARAMETERS[value] ?? [],
});

const entry = (
  type: string,
  label: string,
  algorithms: [string, string][],
  [defaultFrom, defaultTo]: [string, string],
  fromOptions: string[],
  toOptions: string[],
  description: string,
): ProcessEntry => ({
  type,
  label,
  algorithms: algorithms.map(([value, text]) => algorithm(value, text)),
  defaultFrom,
  defaultTo,
  fromOptions,
  toOptions,
  description,
});

export const PROCESSES: readonly ProcessEntry[] = [
  entry('Precipitation', 'Precipitation', [
    ['PRECIP_RAVEN', 'Standard precipitation partitioning'],
    ['RAINSNOW_DATA', 'Use rain/snow from data file'],
    ['RAINSNOW_DINGMAN', 'Dingman rain/snow partitioning'],
    ['RAINSNOW_HBV', 'HBV rain/snow partitioning'],
    ['RAINSNOW_THRESHOLD', 'Temperature threshold method'],
  ], ['ATMOS_PRECIP', 'PONDED_WATER'], ['ATMOS_PRECIP', 'ATMOSPHERE'], ['PONDED_WATER', 'CANOPY', 'CANOPY_SNOW', 'SNOW'],
  'Partitions precipitation into rain and snow'),
  entry('SnowBalance', 'Snow balance', [
    ['SNOBAL_CRHM', 'CRHM snow balance'],
    ['SNOBAL_SIMPLE_MELT', 'Simple degree-day melt'],
    ['SNOBAL_HBV', 'HBV snow balance'],
    ['SNOBAL_GAWSER', 'GAWSER snow balance'],
    ['SNOBAL_UBCWM', 'UBC Watershed Model snow'],
    ['SNOBAL_HMETS', 'HMETS snow balance'],
  ], ['SNOW', 'PONDED_WATER'], ['SNOW', 'SNOW_LIQ'], ['PONDED_WATER', 'ATMOSPHERE', 'SNOW_LIQ'],
  'Handles snowmelt and sublimation'),
  entry('Infiltration', 'Infiltration', [
    ['INF_HBV', 'HBV infiltration'],
    ['INF_VIC', 'VIC infiltration'],
    ['INF_GREEN_AMPT', 'Green-Ampt infiltration'],
    ['INF_GA_SIMPLE', 'Simplified Green-Ampt'],
    ['INF_RATIONAL', 'Rational method'],
    ['INF_SCS', 'SCS Curve Number method'],
    ['INF_PRMS', 'PRMS infiltration'],
    ['INF_HMETS', 'HMETS infiltration'],
  ], ['PONDED_WATER', 'SOIL[0]'], ['PONDED_WATER', 'SURFACE_WATER', 'DEPRESSION'], ['SOIL[0]', 'SOIL[1]', 'GROUNDWATER'],
  'Water infiltration into soil'),
  entry('Percolation', 'Percolation', [
    ['PERC_LINEAR', 'Linear percolation'],
    ['PERC_POWER_LAW', 'Power law percolation'],
    ['PERC_PRMS', 'PRMS percolation'],
    ['PERC_GAWSER', 'GAWSER percolation'],
    ['PERC_CONSTANT', 'Constant rate percolation'],
  ], ['SOIL[0]', 'SOIL[1]'], ['SOIL[0]', 'SOIL[1]', 'SOIL[2]'], ['SOIL[1]', 'SOIL[2]', 'GROUNDWATER'],
  'Downward movement between soil layers'),
  entry('Baseflow', 'Baseflow', [
    ['BASE_LINEAR', 'Linear baseflow'],
    ['BASE_POWER_LAW', 'Power law baseflow'],
    ['BASE_VIC', 'VIC baseflow'],
    ['BASE_TOPMODEL', 'TOPMODEL baseflow'],
    ['BASE_THRESH_POWER', 'Threshold power law'],
    ['BASE_THRESH_STOR', 'Threshold storage'],
  ], ['SOIL[1]', 'SURFACE_WATER'], ['SOIL[1]', 'SOIL[2]', 'GROUNDWATER'], ['SURFACE_WATER', 'CONVOLUTION[0]', 'CONVOLUTION[1]'],
  'Groundwater discharge to stream'),
  entry('Overflow', 'Overflow', [
    ['OVERFLOW_RAVEN', 'Raven overflow (capacity-based)'],
    ['OVERFLOW_LINEAR', 'Linear overflow'],
  ], ['SOIL[0]', 'SURFACE_WATER'], ['SOIL[0]', 'DEPRESSION', 'WETLAND'], ['SURFACE_WATER', 'PONDED_WATER', 'CONVOLUTION[0]'],
  'Overflow when storage exceeds capacity'),
  entry('Evaporation', 'Open water evaporation', [
    ['OPEN_WATER_EVAP', 'Open water evaporation'],
    ['LAKE_EVAP', 'Lake evaporation'],
    ['PET_PENMAN_MONTEITH', 'Penman-Monteith PET'],
    ['PET_PRIESTLEY_TAYLOR', 'Priestley-Taylor PET'],
    ['PET_HARGREAVES', 'Hargreaves PET'],
  ], ['PONDED_WATER', 'ATMOSPHERE'], ['PONDED_WATER', 'SURFACE_WATER', 'LAKE_STORAGE', 'DEPRESSION'], ['ATMOSPHERE'],
  'Evaporation from open water surfaces'),
  entry('SoilEvaporation', 'Soil evaporation', [
    ['SOILEVAP_HBV', 'HBV soil evaporation'],
    ['SOILEVAP_VIC', 'VIC soil evaporation'],
    ['SOILEVAP_SEQUEN', 'Sequential soil evaporation'],
    ['SOILEVAP_ROOT', 'Root-weighted soil evaporation'],
    ['SOILEVAP_TOPMODEL', 'TOPMODEL soil evaporation'],
  ], ['SOIL[0]', 'ATMOSPHERE'], ['SOIL[0]', 'SOIL[1]', 'SOIL[2]'], ['ATMOSPHERE'],
  'Evaporation from soil layers'),
  entry('Interflow', 'Interflow', [
    ['INTERFLOW_PRMS', 'PRMS interflow'],
    ['INTERFLOW_LINEAR', 'Linear interflow'],
  ], ['SOIL[0]', 'SURFACE_WATER'], ['SOIL[0]', 'SOIL[1]'], ['SURFACE_WATER', 'CONVOLUTION[0]'],
  'Lateral subsurface flow'),
  entry('CanopyEvaporation', 'Canopy evaporation', [
    ['CANEVP_ALL', 'All intercepted water evaporates'],
    ['CANEVP_MAXIMUM', 'Maximum rate evaporation'],
    ['CANEVP_RUTTER', 'Rutter model'],
  ], ['CANOPY', 'ATMOSPHERE'], ['CANOPY', 'CANOPY_SNOW'], ['ATMOSPHERE'],
  'Evaporation of intercepted water from canopy'),
  entry('CanopyDrip', 'Canopy drip', [
    ['CANDRIP_RUTTER', 'Rutter canopy drip'],
    ['CANDRIP_SLOWDRAIN', 'Slow drainage model'],
  ], ['CANOPY', 'PONDED_WATER'], ['CANOPY', 'CANOPY_SNOW'], ['PONDED_WATER', 'SNOW'],
  'Drip of water from canopy to ground'),
  entry('Sublimation', 'Snow sublimation', [
    ['SUBLIM_SVERDRUP', 'Sverdrup sublimation'],
    ['SUBLIM_KUZMIN', 'Kuzmin sublimation'],
    ['SUBLIM_PBSM', 'Prairie Blowing Snow Model'],
  ], ['SNOW', 'ATMOSPHERE'], ['SNOW', 'CANOPY_SNOW'], ['ATMOSPHERE'],
  'Direct snow sublimation to atmosphere'),
  entry('SnowRefreeze', 'Snow refreeze', [
    ['FREEZE_DEGREE_DAY', 'Degree-day refreeze'],
    ['FREEZE_POTMELT', 'Potential melt-based refreeze'],
  ], ['SNOW_LIQ', 'SNOW'], ['SNOW_LIQ'], ['SNOW'],
  'Refreezing of liquid water in snowpack'),
];

const byType = (type: string) => PROCESSES.find((p) => p.type === type);

export const processTypes = (): string[] => PROCESSES.map((p) => p.type);
export const processEntry = (type: string): ProcessEntry | undefined => byType(type);
export const algorithmsOf = (type: string): Algorithm[] => byType(type)?.algorithms ?? [];
export const fromOptionsOf = (type: string): string[] => byType(type)?.fromOptions ?? [...STORAGES];
export const toOptionsOf = (type: string): string[] => byType(type)?.toOptions ?? [...STORAGES];
export const firstAlgorithmOf = (type: string): string => byType(type)?.algorithms[0]?.value ?? '';
export const defaultFromOf = (type: string): string => byType(type)?.defaultFrom ?? 'PONDED_WATER';
export const defaultToOf = (type: string): string => byType(type)?.defaultTo ?? 'SURFACE_WATER';
export const parametersOf = (type: string, algorithmValue: string): AlgorithmParameter[] =>
  byType(type)?.algorithms.find((a) => a.value === algorithmValue)?.parameters ?? [];
