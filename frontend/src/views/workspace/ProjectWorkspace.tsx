// Every page of a project: the files panel, the centre column with its header, view and run
// console, and the results panel, over the project's shared run state.
import './workspace.css';

import { Suspense, useEffect, useRef } from 'react';
import { Outlet, useLocation, useParams } from 'react-router';

import { LoadingPage } from '../../app/shell/LoadingPage';
import { ProjectRunProvider } from '../../runs/ProjectRunProvider';
import { RunConsole } from '../../runs/RunConsole';
import { STORAGE_KEYS, acceptTextMap, readJson, writeJson } from '../../lib/storage';
import { ModelFilesWorkspaceProvider } from '../model-config/ModelFilesWorkspace';
import { fillsCentre } from './breadcrumb';
import { FilesPanel } from './FilesPanel';
import { ResizeHandle } from './ResizeHandle';
import { ResultsPanel } from './ResultsPanel';
import { RunLauncherProvider } from './RunLauncherProvider';
import { SensitivityJobProvider } from './SensitivityJobProvider';
import { clampPanelWidth, ShellProvider, useShell } from './ShellProvider';
import { WorkspaceHeader } from './WorkspaceHeader';

/** Remembers the visit: the last path of the session and the time of each project's last visit. */
function useVisitRecord(projectId: string, pathname: string): void {
  useEffect(() => {
    writeJson(STORAGE_KEYS.lastProjectContext, { projectId, pathname }, 'session');
    const visits = readJson(STORAGE_KEYS.lastOpened, acceptTextMap, {});
    writeJson(STORAGE_KEYS.lastOpened, { ...visits, [projectId]: new Date().toISOString() });
  }, [projectId, pathname]);
}

/** An address fragment scrolls its element into view once it appears. */
function useFragmentScroll(hash: string): void {
  useEffect(() => {
    if (!hash) return undefined;
    let tries = 0;
    const timer = setInterval(() => {
      const element = document.getElementById(decodeURIComponent(hash.slice(1)));
      tries += 1;
      if (element) element.scrollIntoView({ block: 'start' });
      if (element || tries >= 20) clearInterval(timer);
    }, 100);
    return () => clearInterval(timer);
  }, [hash]);
}

function WorkspaceLayout({ projectId }: { projectId: string }) {
  const { pathname, hash } = useLocation();
  const { prefs, shown, leftWidth, setPrefs, togglePanel } = useShell();
  const rest = pathname.slice(`/project/${projectId}`.length) || '/';
  const start = useRef({ left: prefs.leftWidth, right: prefs.rightWidth });
  useVisitRecord(projectId, pathname);
  useFragmentScroll(hash);

  const resize = (side: 'left' | 'right') => (delta: number, begin: boolean) => {
    if (begin) start.current = { left: clampPanelWidth(prefs.leftWidth), right: clampPanelWidth(prefs.rightWidth) };
    else if (side === 'left') setPrefs({ leftWidth: clampPanelWidth(start.current.left + delta) });
    else setPrefs({ rightWidth: clampPanelWidth(start.current.right - delta) });
  };

  return (
    <div className="workspace">
      {shown.left && (
        <>
          <div style={{ width: leftWidth }} className="workspace-column">
            <FilesPanel projectId={projectId} />
          </div>
          <ResizeHandle label="Resize the files panel" onResize={resize('left')} />
        </>
      )}
      <div className="workspace-centre">
        <WorkspaceHeader projectId={projectId} rest={rest} />
        <main id="main-content" className="workspace-view" data-fill={fillsCentre(rest) || undefined}>
          <Suspense fallback={<LoadingPage />}>
            <Outlet />
          </Suspense>
        </main>
        <RunConsole projectId={projectId} />
      </div>
      {shown.rightOverlay ? (
        <>
          <div className="workspace-overlay-backdrop" onClick={() => togglePanel('right')} aria-hidden />
          <div style={{ width: clampPanelWidth(prefs.rightWidth) }} className="workspace-column workspace-overlay" data-testid="results-panel-overlay">
            <ResultsPanel projectId={projectId} />
          </div>
        </>
      ) : (
        shown.right && (
          <>
            <ResizeHandle label="Resize the results panel" onResize={resize('right')} />
            <div style={{ width: clampPanelWidth(prefs.rightWidth) }} className="workspace-column">
              <ResultsPanel projectId={projectId} />
            </div>
          </>
        )
      )}
    </div>
  );
}

export function ProjectWorkspace() {
  const { projectId = '' } = useParams();
  // Another project gets fresh run state, launcher and files workspace.
  return (
    <ShellProvider>
      <ModelFilesWorkspaceProvider key={projectId} projectId={projectId}>
        <ProjectRunProvider projectId={projectId}>
          <SensitivityJobProvider projectId={projectId}>
            <RunLauncherProvider projectId={projectId}>
              <WorkspaceLayout projectId={projectId} />
            </RunLauncherProvider>
          </SensitivityJobProvider>
        </ProjectRunProvider>
      </ModelFilesWorkspaceProvider>
    </ShellProvider>
  );
}
