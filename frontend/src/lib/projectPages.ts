// The pages of a project and the analysis launchers, shared by the command palette, the
// breadcrumb, the panels and the run menu.

export interface ProjectPage {
  id: string;
  label: string;
  description: string;
  path: string;
  /** Other words the page is found by, such as its card's title. */
  keywords?: readonly string[];
}

export const PROJECT_PAGES: readonly ProjectPage[] = [
  { id: 'setup', label: 'Model setup', description: 'Create and edit Raven input files', path: '/config' },
  { id: 'run', label: 'Run', description: 'Execute and monitor model runs', path: '/run', keywords: ['Runs', 'history', 'console'] },
  { id: 'results', label: 'Results', description: 'Review output charts, diagnostics, and files', path: '/results' },
  { id: 'calibration', label: 'Calibration', description: 'Optimize parameters using calibration workflows', path: '/calibration' },
  { id: 'statistics', label: 'Statistics', description: 'Advanced statistical analysis of outputs', path: '/statistics' },
  { id: 'sensitivity', label: 'Sensitivity', description: 'Screen which parameters most influence model performance', path: '/sensitivity' },
  { id: 'scenarios', label: 'Scenarios', description: 'Scenario batches, comparisons, and spread', path: '/scenarios', keywords: ['compare', 'batch', 'stress test', 'ensemble'] },
  { id: 'wiki', label: 'Wiki', description: 'Browse Raven processes, options, and model concepts', path: '/wiki' },
  { id: 'map', label: 'Map', description: 'View HRUs, subbasins, gauges, and spatial layers', path: '/map' },
  { id: 'layout', label: 'Model layout', description: 'Interactive conceptual model diagram', path: '/layout' },
];

export type LauncherId = 'calibration' | 'sensitivity' | 'scenarios' | 'statistics';

export interface Launcher {
  id: LauncherId;
  label: string;
  menuLabel: string;
  description: string;
  page: string;
}

export const ANALYSIS_LAUNCHERS: readonly Launcher[] = [
  { id: 'calibration', label: 'Calibration', menuLabel: 'Calibrate…', description: 'Fit parameters to observations', page: '/calibration' },
  { id: 'sensitivity', label: 'Sensitivity', menuLabel: 'Sensitivity…', description: 'Find which parameters matter', page: '/sensitivity' },
  { id: 'scenarios', label: 'Scenarios', menuLabel: 'Scenarios…', description: 'Run model variations as a batch', page: '/scenarios' },
  { id: 'statistics', label: 'Statistics', menuLabel: 'Statistics…', description: 'Frequency, trends, uncertainty', page: '/statistics' },
];

export const isLauncherId = (value: unknown): value is LauncherId => ANALYSIS_LAUNCHERS.some((l) => l.id === value);

export const ACTIVE_RUN_STATUSES = ['running', 'queued', 'pending', 'paused'] as const;
export const FINISHED_RUN_STATUSES = ['completed', 'failed', 'cancelled'] as const;
export const isActiveRun = (status: unknown) => (ACTIVE_RUN_STATUSES as readonly unknown[]).includes(status);

export interface ResultView {
  id: string;
  title: string;
  path: string;
  /** The line under the title on the results panel's card. */
  card: string;
  /** Other words the page is found by: what it shows. */
  keywords: readonly string[];
}

export const RESULT_VIEWS: readonly ResultView[] = [
  {
    id: 'hydrographs',
    title: 'Hydrographs',
    path: '/results',
    card: 'Plots of observed and simulated',
    keywords: ['hydrograph', 'flow duration', 'residuals', 'monthly', 'storage', 'water balance', 'snowpack', 'forcings', 'charts'],
  },
  { id: 'fit', title: 'Fit', path: '/results/fit', card: 'Scores by subbasin, and history', keywords: ['water balance', 'NSE', 'KGE', 'PBIAS', 'metrics', 'gauge'] },
  { id: 'files', title: 'Output files', path: '/results/files', card: 'CSV, RVC and logs from the run', keywords: ['output', 'download'] },
  { id: 'diagnostics', title: 'Diagnostics', path: '/results/diagnostics', card: "Checks on the run's output", keywords: ['errors', 'warnings', 'checks'] },
  { id: 'reports', title: 'Reports', path: '/results/reports', card: 'Generate and export', keywords: ['report', 'PDF', 'Word', 'PowerPoint'] },
];

/** The project's page path: /project/{id}{page}. */
export const projectPath = (projectId: string, page = '') => `/project/${projectId}${page}`;

/** The page with the longest path that equals the rest of the address or is followed by "/". */
export function pageOf(rest: string): ProjectPage | undefined {
  let best: ProjectPage | undefined;
  for (const page of PROJECT_PAGES) {
    if (rest === page.path || rest.startsWith(`${page.path}/`)) {
      if (!best || page.path.length > best.path.length) best = page;
    }
  }
  return best;
}

export const METHOD_LABELS: Record<string, string> = {
  DDS: 'DDS',
  GA: 'GA',
  'OSTRICH-DDS': 'Ostrich DDS',
  'OSTRICH-SCE': 'Ostrich SCE-UA',
  'OSTRICH-PSO': 'Ostrich PSO',
};

export const methodLabel = (method: string | undefined) => (method ? (METHOD_LABELS[method.toUpperCase()] ?? method) : '');
