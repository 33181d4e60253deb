// A shaded band between a lower and an upper line, drawn as one polygon so that it works on
// any axis (logarithmic, category or value) where a stacked area cannot.
import { formatRgb, parse } from 'culori';

interface CoordApi {
  coord(point: [number | string, number]): number[];
}

/** The colour seen through at the given opacity, so that the legend's swatch looks like the band, not its line. */
function faded(color: string, opacity: number): string {
  const parsed = parse(color);
  return parsed ? formatRgb({ ...parsed, alpha: opacity }) : color;
}

/** Points are [x, lower, upper]; the band passes along the lower line and back along the upper. */
export function bandSeries(name: string, points: [number | string, number, number][], color: string, opacity = 0.22) {
  return {
    type: 'custom' as const,
    name,
    data: points,
    encode: { x: 0, y: [1, 2] },
    clip: true,
    silent: true,
    z: 1,
    itemStyle: { color: faded(color, opacity) },
    renderItem: (params: { dataIndex: number }, api: CoordApi) => {
      if (params.dataIndex !== 0 || points.length < 2) return null;
      const lower = points.map(([x, lo]) => api.coord([x, lo]));
      const upper = points.map(([x, , hi]) => api.coord([x, hi])).reverse();
      return { type: 'polygon', shape: { points: [...lower, ...upper] }, style: { fill: faded(color, opacity) } };
    },
  };
}
