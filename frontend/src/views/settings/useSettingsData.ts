// What the settings dialog reads, and its working copies of the preferences.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';

import { projectsApi } from '../../api/projects';
import { globalPreferences, queryKeys, useProjectPreferences, useSettingsDefaults } from '../../api/queries';
import { settingsApi } from '../../api/settings';
import { INTERFACE_DEFAULT_PREFERENCES, type Preferences, section } from '../../lib/preferences';
import { isRecord } from '../../lib/storage';

export function useSettingsData(projectId: string | null) {
  const settings = useQuery({ queryKey: queryKeys.settings, queryFn: settingsApi.get, staleTime: 30_000, refetchOnMount: 'always' });
  const defaults = useSettingsDefaults();
  const project = useQuery({
    queryKey: queryKeys.project(projectId ?? ''),
    queryFn: () => projectsApi.get(projectId!),
    enabled: projectId !== null,
    retry: false,
  });
  const projectPrefs = useProjectPreferences(projectId ?? undefined);

  const [globalCopy, setGlobalCopy] = useState<Preferences>(() => globalPreferences(settings.data));
  const [globalDirty, setGlobalDirty] = useState(false);
  const [overrides, setOverrides] = useState<Preferences>({});
  const [overridesOn, setOverridesOn] = useState(false);
  const [projectDirty, setProjectDirty] = useState(false);

  useEffect(() => {
    if (!globalDirty && settings.data) setGlobalCopy(globalPreferences(settings.data));
  }, [settings.data, globalDirty]);

  useEffect(() => {
    if (projectDirty || !projectPrefs.data) return;
    setOverrides(isRecord(projectPrefs.data.preferences) ? projectPrefs.data.preferences : {});
    setOverridesOn(projectPrefs.data.uses_project_overrides === true);
  }, [projectPrefs.data, projectDirty]);

  const editGlobal = useCallback((change: (old: Preferences) => Preferences) => {
    setGlobalCopy(change);
    setGlobalDirty(true);
  }, []);

  const editProject = useCallback((next: Preferences, on: boolean) => {
    setOverrides(next);
    setOverridesOn(on);
    setProjectDirty(true);
  }, []);

  const discard = useCallback(() => {
    setGlobalCopy(globalPreferences(settings.data));
    setGlobalDirty(false);
    setOverrides(isRecord(projectPrefs.data?.preferences) ? projectPrefs.data!.preferences : {});
    setOverridesOn(projectPrefs.data?.uses_project_overrides === true);
    setProjectDirty(false);
  }, [settings.data, projectPrefs.data]);

  /** A section back to the interface default shallow-merged with the back end's (which wins per key). */
  const sectionDefaults = useCallback(
    (key: string): unknown => {
      const backEnd = defaults.data?.preferences?.[key];
      const ours = INTERFACE_DEFAULT_PREFERENCES[key];
      if (isRecord(ours) || isRecord(backEnd)) return { ...section(INTERFACE_DEFAULT_PREFERENCES, key), ...(isRecord(backEnd) ? backEnd : {}) };
      return backEnd ?? ours;
    },
    [defaults.data],
  );

  return {
    settings,
    project,
    globalCopy,
    globalDirty,
    overrides,
    overridesOn,
    projectDirty,
    editGlobal,
    editProject,
    discard,
    sectionDefaults,
    markSaved: () => {
      setGlobalDirty(false);
      setProjectDirty(false);
    },
  };
}
