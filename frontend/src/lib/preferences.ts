// The interface's own view of the preferences: its defaults, and the merge of defaults,
// stored global preferences and a project's overrides.
import { isRecord } from './storage';

export type Preferences = Record<string, unknown>;

export const INTERFACE_DEFAULT_PREFERENCES: Preferences = {
  theme: 'system',
  default_model_type: 'custom',
  simulation: { auto_open_results: false, max_parallel_runs: 1, run_time_limit_minutes: 0, calendar: 'standard' },
  visualization: {
    default_chart_type: 'hydrograph',
    color_palette: 'default',
    show_grid: true,
    show_legend: true,
    show_tooltips: true,
    show_axis_labels: true,
    animation: true,
    default_time_range: 'all',
    export_dpi: 150,
    line_stroke_width: 2,
    line_curve: 'monotone',
    show_data_points: false,
    point_size: 3,
    scatter_opacity: 0.55,
    tick_font_size: 11,
    legend_font_size: 12,
    axis_label_font_size: 11,
    legend_position: 'bottom',
    grid_style: 'solid',
    show_x_tick_labels: true,
    show_y_tick_labels: true,
    x_axis_label_rotation: 0,
    custom_x_axis_label: '',
    custom_y_axis_label: '',
    custom_palette_colors: [],
    custom_series_colors: {},
  },
  data_formats: { date_format: 'YYYY-MM-DD', number_precision: 4, csv_delimiter: 'comma', timestamp_format: '24h' },
  editor: {
    show_line_numbers: true,
    word_wrap: false,
    font_size: 13,
    tab_size: 2,
    highlight_active_line: true,
    syntax_theme: 'default',
    syntax_colors: {},
    font_family: 'default',
    custom_font: '',
    line_height: 'default',
    ligatures: true,
    italic_comments: false,
    bold_commands: false,
    show_whitespace: false,
  },
  notifications: {
    enabled: true,
    simulation_complete: true,
    simulation_error: true,
    calibration_update: true,
    sound: false,
    desktop: false,
  },
};

/**
 * Recursive over plain objects: both sides objects merge, otherwise the overriding value
 * wins unless it is undefined (null does replace).
 */
export function mergePreferences<T extends Preferences>(base: T, override: unknown): T {
  if (!isRecord(override)) return structuredClone(base);
  const out: Preferences = structuredClone(base);
  for (const [key, value] of Object.entries(override)) {
    if (value === undefined) continue;
    const current = out[key];
    out[key] = isRecord(current) && isRecord(value) ? mergePreferences(current, value) : structuredClone(value);
  }
  return out as T;
}

/** The section object under `key`, or an empty one. */
export function section(preferences: Preferences | undefined, key: string): Preferences {
  const value = preferences?.[key];
  return isRecord(value) ? value : {};
}

/** On unless the stored value is false. */
export const onUnlessFalse = (value: unknown) => value !== false;
/** On only when the stored value is true. */
export const onlyWhenTrue = (value: unknown) => value === true;

export const MODEL_TYPES: readonly { value: string; label: string }[] = [
  { value: 'custom', label: 'Custom' },
  { value: 'HBV', label: 'HBV-EC' },
  { value: 'GR4J', label: 'GR4J' },
  { value: 'HMETS', label: 'HMETS' },
  { value: 'MOHYSE', label: 'MOHYSE' },
  { value: 'SAC-SMA', label: 'SAC-SMA' },
  { value: 'HYMOD', label: 'HYMOD' },
  { value: 'UBC', label: 'UBC Watershed Model' },
];
