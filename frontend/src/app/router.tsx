import { lazy } from 'react';
import { createBrowserRouter, Navigate } from 'react-router';

import { AppLayout } from './AppLayout';

// Views load on first use.
const StartPage = lazy(() => import('../views/start/StartPage').then((m) => ({ default: m.StartPage })));
const NotFound = lazy(() => import('./NotFound').then((m) => ({ default: m.NotFound })));

export function createRouter() {
  return createBrowserRouter([
    {
      element: <AppLayout />,
      children: [
        { index: true, element: <StartPage /> },
        // The desktop window opens the page by its file name.
        { path: 'index.html', element: <Navigate to="/" replace /> },
        { path: '*', element: <NotFound /> },
      ],
    },
  ]);
}
