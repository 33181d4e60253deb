// The settings dialog: sections in a navigation column, working copies saved together.
import './settings.css';

import { Alert, Button, CloseButton, Group, Loader, Modal, ScrollArea, Text } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { projectsApi } from '../../api/projects';
import { queryKeys } from '../../api/queries';
import { settingsApi } from '../../api/settings';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { useAppearance } from '../../theme/AppearanceProvider';
import { isThemePreference, useTheme } from '../../theme/ThemeProvider';
import { AppearanceSection } from './appearance/AppearanceSection';
import { PREFERENCE_SECTION, availableSections, initialSection } from './sectionList';
import { DataFormatsSection } from './sections/DataFormatsSection';
import { EditorSection } from './sections/EditorSection';
import { EngineSection } from './sections/EngineSection';
import { GeneralSection } from './sections/GeneralSection';
import { NotificationsSection } from './sections/NotificationsSection';
import { ProjectSection } from './sections/ProjectSection';
import { SimulationSection } from './sections/SimulationSection';
import { SystemSection } from './sections/SystemSection';
import { VisualizationSection } from './sections/VisualizationSection';
import { exportSettings, parseBackup } from './settingsBackup';
import { SettingsNav } from './SettingsNav';
import { useLeaveGuard } from './useLeaveGuard';
import { useSettingsData } from './useSettingsData';
import { readValue, type SectionEditor, withValue } from './workingCopy';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';

interface Props {
  opened: boolean;
  initialTab?: string | undefined;
  projectId: string | null;
  onClose(): void;
}

const UNSAVED_TEXT = 'You have unsaved settings changes.';

export function SettingsDialog({ opened, initialTab, projectId, onClose }: Props) {
  const client = useQueryClient();
  const notify = useNotify();
  const confirm = useConfirm();
  const { setThemePreference } = useTheme();
  const appearance = useAppearance();
  const data = useSettingsData(projectId);
  const sections = availableSections(projectId !== null);
  const [active, setActive] = useState(() => initialSection(initialTab, projectId !== null));
  const [search, setSearch] = useState('');
  const [saving, setSaving] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  // A typed engine path is kept by its own field until saved: it counts as unsaved too.
  const [pathUnsaved, setPathUnsaved] = useState(false);
  const prefsDirty = data.globalDirty || data.projectDirty;
  const dirty = prefsDirty || pathUnsaved;
  const unsavedText = prefsDirty ? UNSAVED_TEXT : 'The path you typed is not saved.';

  useEffect(() => {
    if (initialTab) setActive(initialSection(initialTab, projectId !== null));
  }, [initialTab, projectId]);

  useLeaveGuard(dirty && opened, () => confirm({ title: 'Leave without saving?', description: unsavedText, confirmLabel: 'Leave' }));

  const editorFor = (id: string): SectionEditor => {
    const key = PREFERENCE_SECTION[id] ?? null;
    return {
      prefs: key ? ((data.globalCopy[key] ?? {}) as Record<string, unknown>) : data.globalCopy,
      get: (name) => readValue(data.globalCopy, key, name),
      set: (name, value) => data.editGlobal((old) => withValue(old, key, name, value)),
      reset: () =>
        data.editGlobal((old) =>
          key ? { ...old, [key]: data.sectionDefaults(key) } : { ...old, default_model_type: data.sectionDefaults('default_model_type') ?? 'custom' },
        ),
    };
  };

  const save = async () => {
    setSaving(true);
    try {
      if (data.globalDirty) {
        await settingsApi.updatePreferences(data.globalCopy);
        const theme = data.globalCopy.theme;
        if (isThemePreference(theme)) setThemePreference(theme, { persist: false });
      }
      if (data.projectDirty && projectId) {
        if (data.overridesOn) {
          try {
            await projectsApi.updatePreferences(projectId, data.overrides);
            notify.success('Project preferences saved', 'Overrides apply only to this project');
          } catch (error) {
            notify.error('Failed to save project preferences', errorMessage(error));
            throw error;
          }
        } else {
          await clearOverrides();
        }
        await client.invalidateQueries({ queryKey: queryKeys.projectPreferences(projectId) });
      }
      data.markSaved();
      await client.invalidateQueries({ queryKey: queryKeys.settings });
    } catch (error) {
      if (data.globalDirty) notify.error('Failed to save settings', errorMessage(error));
    } finally {
      setSaving(false);
    }
  };

  const clearOverrides = async () => {
    if (!projectId) return;
    try {
      await projectsApi.clearPreferences(projectId);
      notify.success('Project overrides cleared', 'This project now uses global settings');
    } catch (error) {
      notify.error('Failed to clear project preferences', errorMessage(error));
      throw error;
    }
  };

  const discard = () => {
    const wasGlobal = data.globalDirty;
    data.discard();
    const theme = data.settings.data?.preferences?.theme;
    if (wasGlobal && isThemePreference(theme)) setThemePreference(theme);
  };

  const close = async () => {
    if (dirty && !(await confirm({ title: 'Close without saving?', description: unsavedText, confirmLabel: 'Discard changes' }))) return;
    if (prefsDirty) discard();
    onClose();
  };

  const runExport = async () => {
    try {
      await exportSettings(appearance.settings);
      notify.success('Settings exported', 'Backup file downloaded');
    } catch (error) {
      notify.error('Export failed', errorMessage(error));
    }
  };

  const runImport = async (file: File) => {
    const backup = parseBackup(await file.text());
    if (!backup) {
      notify.error('Invalid file', 'Could not parse settings JSON');
      return;
    }
    const accepted = await confirm({
      title: 'Import settings?',
      description: 'This replaces your current settings with the ones in the file.',
      confirmLabel: 'Import',
    });
    if (!accepted) return;
    if (backup.appearance) appearance.replaceAppearance(backup.appearance);
    try {
      await settingsApi.importSettings(backup.document);
      notify.success('Settings imported', 'Your settings were restored from the backup file');
      data.markSaved();
      const fresh = await client.fetchQuery({ queryKey: queryKeys.settings, queryFn: settingsApi.get, staleTime: 0 });
      const theme = fresh?.preferences?.theme;
      if (isThemePreference(theme)) setThemePreference(theme, { persist: false });
    } catch (error) {
      notify.error('Import failed', errorMessage(error));
    }
  };

  const label = sections.find((s) => s.id === active)?.label ?? 'General';
  const unsaved = data.globalDirty && data.projectDirty ? 'Unsaved global + project' : data.globalDirty ? 'Unsaved global' : 'Unsaved project';

  let body;
  if (data.settings.isPending) {
    body = (
      <Group justify="center" py="xl" gap="sm">
        <Loader size="sm" />
        <Text c="dimmed">Loading settings…</Text>
      </Group>
    );
  } else if (data.settings.isError) {
    body = (
      <LoadErrorAlert title="Could not load settings" error={data.settings.error} onRetry={() => void data.settings.refetch()} />
    );
  } else if (!data.settings.data) {
    body = (
      <Alert color="red" variant="light" title="Failed to load settings">
        The settings service did not return a configuration.
      </Alert>
    );
  } else {
    const snapshot = data.settings.data;
    switch (active) {
      case 'appearance':
        body = <AppearanceSection onModeChange={(mode) => data.editGlobal((old) => ({ ...old, theme: mode }))} />;
        break;
      case 'project':
        body = (
          <ProjectSection
            projectName={data.project.data?.name}
            enabled={data.overridesOn}
            overrides={data.overrides}
            global={data.globalCopy}
            onEnabledChange={(on, filled) => data.editProject(on ? filled : data.overrides, on)}
            onChange={(next) => data.editProject(next, true)}
            onClear={() => void clearOverrides().then(() => client.invalidateQueries({ queryKey: queryKeys.projectPreferences(projectId!) })).catch(() => {})}
          />
        );
        break;
      case 'simulation':
        body = <SimulationSection editor={editorFor('simulation')} />;
        break;
      case 'visualization':
        body = <VisualizationSection editor={editorFor('visualization')} />;
        break;
      case 'data':
        body = <DataFormatsSection editor={editorFor('data')} />;
        break;
      case 'editor':
        body = <EditorSection editor={editorFor('editor')} />;
        break;
      case 'notifications':
        body = <NotificationsSection editor={editorFor('notifications')} />;
        break;
      case 'raven':
      case 'ostrich':
        body = <EngineSection key={active} engine={active} status={snapshot[active]} followFresh={!data.globalDirty} onUnsavedPath={setPathUnsaved} />;
        break;
      case 'system':
        body = <SystemSection settings={snapshot} />;
        break;
      default:
        body = <GeneralSection editor={editorFor('general')} onExport={() => void runExport()} onImport={() => fileInput.current?.click()} />;
    }
  }

  return (
    <Modal.Root opened={opened} onClose={() => void close()} centered size="auto" zIndex={300}>
      <Modal.Overlay />
      <Modal.Content className="settings-dialog" aria-label="Settings">
        <div className="settings-header">
          <Group gap={6} wrap="nowrap">
            <Text fw={700}>Settings</Text>
            <Text c="dimmed">/</Text>
            <Text c="dimmed" data-testid="settings-section-label">
              {label}
            </Text>
          </Group>
          <Group gap="xs" wrap="nowrap">
            {prefsDirty && (
              <>
                <Text size="xs" c="yellow.7" fw={600} className="settings-unsaved">
                  {unsaved}
                </Text>
                <Button size="xs" variant="default" onClick={discard}>
                  Discard
                </Button>
                <Button size="xs" loading={saving} onClick={() => void save()}>
                  Save changes
                </Button>
              </>
            )}
            <CloseButton aria-label="Close settings" onClick={() => void close()} />
          </Group>
        </div>
        <div className="settings-body">
          <ScrollArea className="settings-nav-column" type="hover" scrollbarSize={6}>
            <SettingsNav sections={sections} active={active} search={search} onSearch={setSearch} onSelect={setActive} />
          </ScrollArea>
          <ScrollArea className="settings-content" type="auto">
            <div className="settings-content-inner">{body}</div>
          </ScrollArea>
        </div>
        <input
          ref={fileInput}
          type="file"
          accept=".json,application/json"
          hidden
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = '';
            if (file) void runImport(file);
          }}
        />
      </Modal.Content>
    </Modal.Root>
  );
}
