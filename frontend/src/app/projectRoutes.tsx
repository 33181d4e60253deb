// The pages inside a project. Each subsystem's views live in their own folder; add a row
// here to route a new one.
import type { RouteObject } from 'react-router';
import { Navigate, useLocation } from 'react-router';

import { lazyView } from './lazyView';
import { routed } from './routed';

const ModelConfig = lazyView(() => import('../views/model-config/ModelConfig'), 'ModelConfig');
const ModelLayout = lazyView(() => import('../views/model-config/ModelLayout'), 'ModelLayout');
const MapView = lazyView(() => import('../views/model-config/Map'), 'Map');
const DataFileView = lazyView(() => import('../views/data/DataFileView'), 'DataFileView');
const Run = lazyView(() => import('../views/run/Run'), 'Run');
const Results = lazyView(() => import('../views/results/Results'), 'Results');
const Statistics = lazyView(() => import('../views/statistics/Statistics'), 'Statistics');
const Calibration = lazyView(() => import('../views/calibration/Calibration'), 'Calibration');
const Sensitivity = lazyView(() => import('../views/sensitivity/Sensitivity'), 'Sensitivity');
const ScenariosPage = lazyView(() => import('../views/scenarios/ScenariosPage'), 'ScenariosPage');
const Wiki = lazyView(() => import('../views/wiki/Wiki'), 'Wiki');
const NotFound = lazyView(() => import('./shell/NotFound'), 'NotFound');

/** The Scenarios page's old address: the selection it holds in the query goes along. */
function ToScenarios() {
  const { search, hash } = useLocation();
  return <Navigate to={{ pathname: '../scenarios', search, hash }} relative="path" replace />;
}

/** Old pages that now live in the model setup. */
const MOVED_TO_CONFIG = ['data', 'data-quality', 'spatial', 'utilities', 'hydat-station-map', 'msc-climate-station-map'];

export const projectRoutes: RouteObject[] = [
  { index: true, element: <Navigate to="config" replace /> },
  { path: 'config', element: routed(ModelConfig) },
  { path: 'config/editor', element: routed(ModelConfig) },
  { path: 'file/:filename', element: routed(ModelConfig) },
  { path: 'data/:name', element: routed(DataFileView) },
  ...MOVED_TO_CONFIG.map((path) => ({ path, element: <Navigate to="../config" relative="path" replace /> })),
  { path: 'run', element: routed(Run) },
  { path: 'results', element: routed(Results) },
  { path: 'results/:view', element: routed(Results) },
  { path: 'layout', element: routed(ModelLayout) },
  { path: 'map', element: routed(MapView) },
  { path: 'statistics', element: routed(Statistics) },
  { path: 'calibration', element: routed(Calibration) },
  { path: 'sensitivity', element: routed(Sensitivity) },
  { path: 'scenarios', element: routed(ScenariosPage) },
  { path: 'ensemble', element: <ToScenarios /> },
  { path: 'wiki', element: routed(Wiki) },
  { path: '*', element: routed(NotFound) },
];
