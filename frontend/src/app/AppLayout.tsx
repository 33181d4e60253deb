import { Suspense, useEffect } from 'react';
import { Outlet, useMatch } from 'react-router';

import { LoadingPage } from './shell/LoadingPage';
import { RavenPathBanner } from './shell/RavenPathBanner';
import { TitleBar } from './shell/TitleBar';
import { useWindowMaximized } from './shell/useWindowMaximized';

/** Marks the root element for the desktop window's frame. */
function useDesktopFrame(): void {
  const maximized = useWindowMaximized();
  const bridge = window.desktopAPI;
  const desktop = Boolean(bridge?.setTitleBarTheme);
  useEffect(() => {
    const root = document.documentElement.classList;
    root.toggle('raven-desktop', desktop);
    root.toggle('raven-native-frame', desktop && bridge?.platform === 'win32');
    root.toggle('raven-window-maximized', desktop && maximized);
  }, [desktop, bridge, maximized]);
}

export function AppLayout() {
  useDesktopFrame();
  const inProject = useMatch('/project/:projectId/*') !== null;
  return (
    <div className="app-frame">
      <a href="#main-content" className="skip-link">
        Skip to main content
      </a>
      {inProject ? (
        <Suspense fallback={<LoadingPage />}>
          <Outlet />
        </Suspense>
      ) : (
        <>
          <header className="app-header">
            <TitleBar />
          </header>
          <RavenPathBanner />
          <main id="main-content" className="app-main">
            <Suspense fallback={<LoadingPage />}>
              <Outlet />
            </Suspense>
          </main>
        </>
      )}
    </div>
  );
}
