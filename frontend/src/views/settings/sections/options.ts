// Choices the preference sections offer.

export const CHART_TYPES = [
  ['hydrograph', 'Hydrograph'],
  ['fdc', 'Flow duration curve'],
  ['scatter', 'Scatter (observed vs simulated)'],
  ['residuals', 'Residuals'],
  ['storage', 'Storage'],
  ['monthly', 'Monthly'],
  ['water-balance', 'Water balance'],
  ['snowpack', 'Snowpack'],
  ['watershed-forcings', 'Watershed forcings'],
  ['explore', 'Explore'],
].map(([value, label]) => ({ value: value!, label: label! }));

/** An id outside the list shows as "hydrograph"; the old ids map to their successors. */
export function shownChartType(value: unknown): string {
  if (value === 'bar') return 'fdc';
  if (value === 'diagnostic') return 'residuals';
  return CHART_TYPES.some((t) => t.value === value) ? (value as string) : 'hydrograph';
}

export const DATE_FORMATS = ['YYYY-MM-DD', 'DD/MM/YYYY', 'MM/DD/YYYY', 'YYYY/MM/DD'].map((v) => ({ value: v, label: v }));

export const TIMESTAMP_FORMATS = [
  { value: '24h', label: '24-hour' },
  { value: '12h', label: '12-hour' },
];
