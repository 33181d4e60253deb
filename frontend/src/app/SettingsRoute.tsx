// /settings?tab=…&project=…: opens the dialog, then goes back where the user came from.
import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router';

import { projectOfPath, useSettingsDialog } from './contexts/SettingsDialogProvider';

export function SettingsRoute() {
  const location = useLocation();
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  const done = useRef(false);

  useEffect(() => {
    if (done.current) return;
    done.current = true;
    const params = new URLSearchParams(location.search);
    const returnTo = (location.state as { returnTo?: unknown } | null)?.returnTo;
    const back = typeof returnTo === 'string' ? returnTo : undefined;
    const project = params.get('project') ?? (back ? projectOfPath(back) : null);
    openSettings({ tab: params.get('tab') ?? undefined, projectId: project });
    navigate(back ?? (project ? `/project/${project}/config` : '/'), { replace: true });
  }, [location, navigate, openSettings]);
  return null;
}
