// Raven's state variables, forcings, model operations, HRU types, subbasin parameters and
// the columns of the .rvp parameter tables.

export interface Term {
  name: string;
  units: string;
  description: string;
}

const terms = (rows: [string, string, string][]): Term[] => rows.map(([name, units, description]) => ({ name, units, description }));

export const STATE_VARIABLES: readonly Term[] = terms([
  ['SURFACE_WATER', 'mm', 'Streams/rivulets routed to outlet'],
  ['ATMOSPHERE', 'mm', 'Atmosphere; receives water only'],
  ['ATMOS_PRECIP', 'mm', 'Atmosphere; provides water only'],
  ['PONDED_WATER', 'mm', 'Water waiting to infiltrate or run off'],
  ['SOIL', 'mm', 'Shallow subsurface / vadose zone (use SOIL[n])'],
  ['GROUNDWATER', 'mm', 'Deep groundwater'],
  ['CANOPY', 'mm', 'Liquid water on vegetation canopy'],
  ['CANOPY_SNOW', 'mm', 'Snow on canopy'],
  ['DEPRESSION', 'mm', 'Depression / surface storage'],
  ['WETLAND', 'mm', 'Deep depression storage'],
  ['LAKE_STORAGE', 'mm', 'Lake storage'],
  ['SNOW', 'mm', 'Frozen snow storage (SWE)'],
  ['SNOW_LIQ', 'mm', 'Snow liquid water content'],
  ['GLACIER', 'mm', 'Glacier melt / reservoir storage'],
  ['GLACIER_ICE', 'mm', 'Glacier ice reservoir'],
  ['CONVOLUTION', 'mm', 'Convolution routing storage (use CONVOLUTION[n])'],
  ['CONV_STOR', 'mm', 'Convolution sub-storage'],
  ['SURFACE_WATER_TEMP', 'C', 'Temperature of surface water'],
  ['SNOW_TEMP', 'C', 'Temperature of snow'],
  ['COLD_CONTENT', 'C or MJ/m2', 'Cold content of snowpack'],
  ['GLACIER_CC', 'C', 'Cold content of glacier'],
  ['SOIL_TEMP', 'C', 'Temperature of soil'],
  ['CANOPY_TEMP', 'C', 'Temperature of canopy'],
  ['SNOW_DEPTH', 'mm', 'Snow depth surrogate for density'],
  ['PERMAFROST_DEPTH', 'mm', 'Depth of permafrost'],
  ['SNOW_COVER', '0..1', 'Fractional snow cover'],
  ['SNOW_AGE', 'd', 'Snow age in days'],
  ['SNOW_ALBEDO', '-', 'Snow surface albedo'],
  ['CROP_HEAT_UNITS', '-', 'Cumulative crop heat units'],
  ['AET', 'mm/d', 'Actual evapotranspiration'],
  ['RUNOFF', 'mm/d', 'Net runoff to surface water'],
  ['CUM_INFIL', 'mm', 'Cumulative infiltration to topsoil'],
  ['CUM_SNOWMELT', 'mm', 'Cumulative snowmelt'],
  ['CONSTITUENT', 'mg/m2', 'Mass density of chemical species or tracer'],
]);

export const FORCINGS: readonly Term[] = terms([
  ['PRECIP', 'mm/d', 'Rain/snow precipitation rate'],
  ['PRECIP_DAILY_AVE', 'mm/d', 'Average precipitation over day'],
  ['PRECIP_5DAY', 'mm', 'Precipitation total from previous 5 days'],
  ['SNOW_FRAC', '0..1', 'Fraction of precip that is snow'],
  ['SNOWFALL', 'mm/d', 'Snowfall rate'],
  ['RAINFALL', 'mm/d', 'Rainfall rate'],
  ['RECHARGE', 'mm/d', 'Groundwater recharge rate'],
  ['TEMP_AVE', 'C', 'Average air temperature'],
  ['TEMP_DAILY_AVE', 'C', 'Daily average air temperature'],
  ['TEMP_MIN', 'C', 'Minimum air temperature'],
  ['TEMP_MAX', 'C', 'Maximum air temperature'],
  ['TEMP_DAILY_MIN', 'C', 'Daily minimum air temperature'],
  ['TEMP_DAILY_MAX', 'C', 'Daily maximum air temperature'],
  ['PET', 'mm/d', 'Potential evapotranspiration'],
  ['OW_PET', 'mm/d', 'Open water potential evapotranspiration'],
  ['POTENTIAL_MELT', 'mm/d', 'Potential snowmelt rate'],
  ['WIND_VEL', 'm/s', 'Wind velocity'],
  ['REL_HUMIDITY', '0..1', 'Relative humidity'],
  ['SHORTWAVE', 'MJ/m2/d', 'Incoming shortwave radiation'],
  ['SW_RADIA', 'MJ/m2/d', 'Incoming shortwave radiation (alias)'],
  ['LW_RADIA_NET', 'MJ/m2/d', 'Net longwave radiation'],
  ['CLOUD_COVER', '0..1', 'Cloud cover'],
  ['SUBDAILY_CORR', '-', 'Subdaily correction factor'],
]);

export interface OperationAlgorithm {
  name: string;
  isDefault: boolean;
  requires: string[];
}

export interface ModelOperation {
  command: string;
  algorithms: OperationAlgorithm[];
}

const op = (name: string, requires: string[], isDefault = false): OperationAlgorithm => ({ name, requires, isDefault });
const GAUGE_DATA = 'gridded data or time series at gauge';

export const MODEL_OPERATIONS: readonly ModelOperation[] = [
  {
    command: ':Routing',
    algorithms: [
      op('ROUTE_NONE', [], true),
      op('ROUTE_DIFFUSIVE_WAVE', ['Channel Geometry', 'Mannings n']),
      op('ROUTE_MUSKINGUM', ['Channel Geometry', 'Mannings n']),
    ],
  },
  {
    command: ':Evaporation',
    algorithms: [
      op('PET_HARGREAVES_1985', [], true),
      op('PET_PENMAN_MONTEITH', ['MAX_HEIGHT', 'RELATIVE_HT', 'MAX_LAI', 'RELATIVE_LAI', 'SPARSENESS', 'MAX_LAI_COND']),
      op('PET_FROMFILE', [GAUGE_DATA]),
    ],
  },
  {
    command: ':RainSnowFraction',
    algorithms: [op('RAINSNOW_HBV', ['RAINSNOW_TEMP', 'RAINSNOW_DELTA']), op('RAINSNOW_DINGMAN', ['RAINSNOW_TEMP']), op('RAINSNOW_DATA', [GAUGE_DATA])],
  },
  {
    command: ':PotentialMeltMethod',
    algorithms: [
      op('POTMELT_DEGREE_DAY', ['MELT_FACTOR'], true),
      op('POTMELT_HBV', ['MIN_MELT_FACTOR', 'HBV_MELT_ASP_CORR', 'FOREST_COVERAGE', 'HBV_MELT_FOR_CORR', 'MELT_FACTOR']),
    ],
  },
];

export const HRU_TYPES: readonly string[] = ['Default', 'WETLAND', 'WATER', 'LAKE', 'ROCK', 'PAVEMENT', 'GLACIER', 'MASKED_GLACIER'];

export const SUBBASIN_PARAMETERS: readonly Term[] = terms([
  ['TIME_TO_PEAK', 'd', 'Time to peak of unit hydrograph'],
  ['TIME_CONC', 'd', 'Time of concentration of unit hydrograph'],
  ['TIME_LAG', 'd', 'Time lag of unit hydrograph'],
  ['NUM_RESERVOIRS', '-', 'Reservoirs for ROUTE_RESERVOIR_SERIES'],
  ['RES_CONSTANT', '1/d', 'Linear reservoir constant'],
  ['GAMMA_SHAPE', '-', 'Gamma UH shape factor'],
  ['GAMMA_SCALE', '1/d', 'Gamma UH scale factor'],
  ['Q_REFERENCE', 'm3/s', 'Reference flow for reach'],
  ['MANNINGS_N', '-', "Manning's n for reach"],
  ['SLOPE', '-', 'Reach slope ratio'],
  ['DIFFUSIVITY', 'm3/s', 'Reach diffusivity'],
  ['CELERITY', 'm/s', 'Flood wave celerity'],
  ['RAINSNOW_TEMP', 'C', 'Rain/snow transition temperature'],
  ['RAINSNOW_DELTA', 'C', 'Rain-snow transition zone width'],
  ['SNOW_SWI', '-', 'Water saturation fraction of snow'],
  ['RAIN_CORR', '0..1', 'Rain correction multiplier'],
  ['SNOW_CORR', '0..1', 'Snow correction multiplier'],
  ['DIVERT_FRACT', '0..1', 'Lateral divert fraction'],
]);

export type ParameterTable = 'soil' | 'landuse' | 'vegetation';

export const PARAMETER_COLUMNS: Record<ParameterTable, readonly Term[]> = {
  soil: terms([
    ['POROSITY', 'none', 'Effective porosity'],
    ['FIELD_CAPACITY', 'none', 'Field capacity saturation'],
    ['SAT_WILT', 'none', 'Hydroscopic minimum saturation'],
    ['HBV_BETA', 'none', 'HBV infiltration exponent'],
    ['MAX_PERC_RATE', 'mm/d', 'Maximum percolation rate'],
    ['PERC_COEFF', '1/d', 'Linear percolation coefficient'],
    ['BASEFLOW_COEFF', '1/d', 'Linear baseflow coefficient'],
    ['GR4J_X2', 'mm/d', 'GR4J groundwater exchange coefficient'],
    ['GR4J_X3', 'mm', 'GR4J routing-store reference storage'],
  ]),
  landuse: terms([
    ['MELT_FACTOR', 'mm/d/K', 'Degree-day melt factor'],
    ['MIN_MELT_FACTOR', 'mm/d/K', 'Minimum melt factor'],
    ['REFREEZE_FACTOR', 'mm/d/K', 'Refreeze factor'],
    ['HBV_MELT_FOR_CORR', 'none', 'HBV forest melt correction'],
    ['HBV_MELT_ASP_CORR', 'none', 'HBV aspect melt correction'],
    ['GR4J_X4', 'd', 'GR4J unit-hydrograph time base'],
    ['GAMMA_SHAPE', 'none', 'Gamma UH shape'],
    ['GAMMA_SCALE', '1/d', 'Gamma UH scale'],
  ]),
  vegetation: terms([
    ['RAIN_ICEPT_PCT', 'none', 'Rain interception fraction'],
    ['SNOW_ICEPT_PCT', 'none', 'Snow interception fraction'],
    ['SAI_HT_RATIO', 'none', 'Stem area index / height ratio'],
  ]),
};

/** Soil columns first, then land use, then vegetation; names compared in upper case. */
export function parameterColumn(name: string): Term | undefined {
  const wanted = name.toUpperCase();
  for (const table of ['soil', 'landuse', 'vegetation'] as const) {
    const found = PARAMETER_COLUMNS[table].find((t) => t.name.toUpperCase() === wanted);
    if (found) return found;
  }
  return undefined;
}

const UNIT_WORDS: Record<string, string | undefined> = { none: undefined, '-': undefined, '0..1': 'fraction', C: '°C' };

/** The unit a parameter key ("MELT_FACTOR", "MELT_FACTOR::FOREST") is written in, as the tables show it; none for a pure number or a name not listed. */
export function parameterUnit(key: string): string | undefined {
  const name = key.split('::')[0]!.trim().toUpperCase();
  const term = parameterColumn(name) ?? SUBBASIN_PARAMETERS.find((t) => t.name.toUpperCase() === name);
  if (!term) return undefined;
  return term.units in UNIT_WORDS ? UNIT_WORDS[term.units] : term.units;
}
