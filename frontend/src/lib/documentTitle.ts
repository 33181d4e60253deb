// The document title of a path: "{label} · Tolvane", or "Projects · Tolvane".
import { PRODUCT_NAME } from './product';

const segment = (name: string) => new RegExp(`/${name}(/|$)`);

const TITLES: readonly [RegExp, string][] = [
  [/^\/settings/, 'Settings'],
  [/\/config\/editor/, 'Model Editor'],
  [/\/config/, 'Model Setup'],
  [segment('file'), 'Model Editor'],
  [segment('data'), 'Data'],
  [segment('run'), 'Run'],
  [segment('results'), 'Results'],
  [segment('layout'), 'Model Layout'],
  [segment('map'), 'Map'],
  [segment('statistics'), 'Statistics'],
  [segment('calibration'), 'Calibration'],
  [segment('sensitivity'), 'Sensitivity'],
  [segment('spatial'), 'Spatial Data'],
  [segment('scenarios'), 'Scenarios'],
  [segment('utilities'), 'Utilities'],
  [segment('wiki'), 'Wiki'],
];

export function documentTitle(pathname: string): string {
  const label = TITLES.find(([pattern]) => pattern.test(pathname))?.[1] ?? 'Projects';
  return `${label} · ${PRODUCT_NAME}`;
}
