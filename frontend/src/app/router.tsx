import { createBrowserRouter, Navigate } from 'react-router';

import { AppLayout } from './AppLayout';
import { lazyView } from './lazyView';
import { projectRoutes } from './projectRoutes';
import { RootFrame } from './RootFrame';
import { routed } from './routed';
import { SettingsRoute } from './SettingsRoute';

const Dashboard = lazyView(() => import('../views/dashboard/Dashboard'), 'Dashboard');
const ProjectWorkspace = lazyView(() => import('../views/workspace/ProjectWorkspace'), 'ProjectWorkspace');
const NotFound = lazyView(() => import('./shell/NotFound'), 'NotFound');

export function createRouter() {
  return createBrowserRouter([
    {
      element: <RootFrame />,
      children: [
        {
          element: <AppLayout />,
          children: [
            { index: true, element: routed(Dashboard) },
            { path: 'settings', element: <SettingsRoute /> },
            // The desktop window opens the page by its file name.
            { path: 'index.html', element: <Navigate to="/" replace /> },
            { path: 'project/:projectId', element: routed(ProjectWorkspace), children: projectRoutes },
            { path: '*', element: routed(NotFound) },
          ],
        },
      ],
    },
  ]);
}
