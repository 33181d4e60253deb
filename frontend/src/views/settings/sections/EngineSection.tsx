// The Raven and Ostrich sections: status, path, browse, test, save and install help.
import { Alert, Anchor, Badge, Button, Group, List, Stack, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';

import { errorMessage } from '../../../api/client';
import { queryKeys } from '../../../api/queries';
import { settingsApi } from '../../../api/settings';
import type { EngineStatus } from '../../../api/types';
import { useNotify } from '../../../app/contexts/notify';
import { SectionHeader, SettingsPanel } from '../controls';

export type Engine = 'raven' | 'ostrich';

const TEXT = {
  raven: {
    name: 'Raven',
    title: 'Raven',
    description: 'The hydrologic model engine.',
    hint: 'Test checks the file is a working Raven executable. A locally built Linux binary needs no wrapper script.',
  },
  ostrich: {
    name: 'Ostrich',
    title: 'Ostrich',
    description: "Optional. Adds the Ostrich DDS, SCE-UA and PSO searches to calibration. Tolvane writes all of Ostrich's input files for you.",
    hint: "Use the serial Ostrich program, not OstrichMPI: Ostrich.exe in the zip's Windows folder, or Ostrich in Linux/openmpi/<version> on Linux. Test runs it once in an empty folder.",
  },
} as const;

const stripNumbering = (text: string) => text.replace(/^\s*\d+[.)]\s*/, '');

interface Props {
  engine: Engine;
  status: EngineStatus | undefined;
  /** Raven's field follows fresh settings only while the global preferences have no unsaved change. */
  followFresh: boolean;
  /** Told whether the field holds a typed path that is not saved, so that closing the dialog asks first. */
  onUnsavedPath?(unsaved: boolean): void;
}

/** A test of a path typed in the field, which may not be the saved one. */
export interface TestedPath {
  path: string;
  ok: boolean;
  /** The test's own sentence: a program may run and still not be the engine. */
  message?: string;
}

/**
 * The status badge: the saved executable's state, unless the path in the field was tested
 * and differs from the saved one; then what the test found, and that it is not saved yet.
 */
export function engineBadge(available: boolean | undefined, savedPath: string | null | undefined, path: string, tested: TestedPath | null): { label: string; color: string } {
  const shown = testedUnsaved(savedPath, path, tested);
  if (shown) return shown.ok ? { label: 'Works · not saved', color: 'blue' } : { label: 'Test failed', color: 'red' };
  return available ? { label: 'Found', color: 'teal' } : { label: 'Not found', color: 'gray' };
}

/** The test of the typed path while it speaks for the field: tested, unedited since, not the saved path. */
function testedUnsaved(savedPath: string | null | undefined, path: string, tested: TestedPath | null): TestedPath | null {
  const typed = path.trim();
  return tested && tested.path === typed && typed !== (savedPath ?? '').trim() ? tested : null;
}

/** The line beside the badge, about the same path the badge is about. */
export function statusLine(status: EngineStatus | undefined, path = status?.configured_path ?? '', tested: TestedPath | null = null): string {
  const shown = testedUnsaved(status?.configured_path, path, tested);
  if (shown) {
    if (shown.ok) return 'The tested path works; save it to use it.';
    const found = shown.message?.trim().replace(/\.$/, '');
    return found ? `The tested path failed the test: ${found}. The saved setting stays in use.` : 'The tested path failed the test; the saved setting stays in use.';
  }
  const parts: string[] = [];
  if (status?.version) parts.push(`Version ${status.version}`);
  if (status?.message) parts.push(status.message);
  if (status?.available && status.detected) parts.push('found automatically');
  return parts.join(' · ');
}

export function EngineSection({ engine, status, followFresh, onUnsavedPath }: Props) {
  const client = useQueryClient();
  const notify = useNotify();
  const text = TEXT[engine];
  const [path, setPath] = useState(status?.configured_path ?? '');
  const [touched, setTouched] = useState(false);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [tested, setTested] = useState<TestedPath | null>(null);

  // A fresh status never overwrites what the user has typed since the last save.
  useEffect(() => {
    if (touched) return;
    if (engine === 'raven') {
      if (followFresh && status?.configured_path) setPath(status.configured_path);
    } else {
      setPath(status?.configured_path ?? '');
    }
  }, [engine, status, followFresh, touched]);

  const unsavedPath = touched && path.trim() !== (status?.configured_path ?? '').trim();
  useEffect(() => {
    onUnsavedPath?.(unsavedPath);
    return () => onUnsavedPath?.(false);
  }, [onUnsavedPath, unsavedPath]);

  const refresh = () => client.invalidateQueries({ queryKey: queryKeys.settings });
  const edit = (value: string) => {
    setTouched(true);
    setPath(value);
  };

  const browse = async () => {
    const pick = window.desktopAPI?.selectExecutableFile;
    if (!pick) {
      notify.error('Not available', 'File browser is only available in the desktop app');
      return;
    }
    try {
      const chosen = await pick();
      if (chosen) edit(chosen);
    } catch (error) {
      notify.error('File picker failed', errorMessage(error, 'Unknown error'));
    }
  };

  const test = async () => {
    if (!path.trim()) {
      notify.error('Path required', 'Please enter a path to test');
      return;
    }
    setTesting(true);
    try {
      const answer = engine === 'raven' ? await settingsApi.testRaven(path) : await settingsApi.testOstrich(path);
      const [ok, failed] = engine === 'raven' ? ['Raven executable verified', 'Raven executable test failed'] : ['Ostrich verified', 'Ostrich test failed'];
      if (answer.success) notify.success(ok, answer.message);
      else notify.error(failed, answer.message);
      setTested({ path: path.trim(), ok: Boolean(answer.success), message: answer.message });
      if (engine === 'raven') await refresh();
    } catch (error) {
      notify.error('Test failed', errorMessage(error));
    } finally {
      setTesting(false);
    }
  };

  const save = async (clear = false) => {
    setSaving(true);
    try {
      if (engine === 'raven') {
        await settingsApi.updateRaven(path);
        notify.success('Raven path saved', 'Executable path saved');
      } else if (clear) {
        await settingsApi.updateOstrich(null);
        setPath('');
        notify.success('Ostrich path cleared', 'Tolvane will look for Ostrich automatically');
      } else {
        await settingsApi.updateOstrich(path.trim());
        notify.success('Ostrich path saved', 'Calibration can now use the Ostrich searches');
      }
      setTouched(false);
      await refresh();
    } catch (error) {
      notify.error(engine === 'raven' ? 'Failed to save Raven path' : 'Failed to save Ostrich path', errorMessage(error));
    } finally {
      setSaving(false);
    }
  };

  const placeholder =
    status?.download_info?.expected_location ??
    (window.desktopAPI?.platform === 'win32' ? `C:\\path\\to\\${text.name}.exe` : `/path/to/${text.name}`);
  const canClear = engine === 'ostrich' && status?.available !== undefined && !status.detected && Boolean(status.path);
  const info = status?.download_info;

  return (
    <>
      <SectionHeader title={text.title} description={text.description} />
      <SettingsPanel>
        <Group justify="space-between" wrap="nowrap" className="setting-row">
          <Text size="sm" c="dimmed" className="setting-row-text">
            {statusLine(status, path, tested)}
          </Text>
          {(() => {
            const badge = engineBadge(status?.available, status?.configured_path, path, tested);
            return (
              <Badge color={badge.color} variant="light" data-testid={`${engine}-status-badge`}>
                {badge.label}
              </Badge>
            );
          })()}
        </Group>
        <Stack gap={6} className="setting-row">
          <TextInput label="Executable path" placeholder={placeholder} value={path} onChange={(e) => edit(e.currentTarget.value)} classNames={{ input: 'mono-input' }} />
          <Group gap="xs">
            {window.desktopAPI?.selectExecutableFile && (
              <Button size="xs" variant="default" onClick={() => void browse()}>
                Browse
              </Button>
            )}
            <Button size="xs" variant="default" loading={testing} onClick={() => void test()}>
              Test
            </Button>
            <Button size="xs" disabled={!path.trim()} loading={saving} onClick={() => void save()}>
              Save
            </Button>
            {canClear && (
              <Button size="xs" variant="subtle" color="gray" onClick={() => void save(true)}>
                Clear
              </Button>
            )}
          </Group>
          <Text size="xs" c="dimmed">
            {text.hint}
          </Text>
        </Stack>
      </SettingsPanel>
      {!status?.available && info && (
        <Alert variant="light" title={`Install ${text.name}`} mt="md">
          <List type="ordered" size="sm" spacing={4}>
            {(info.instructions ?? []).map((step) => (
              <List.Item key={step}>{stripNumbering(step)}</List.Item>
            ))}
          </List>
          {info.url && (
            <Anchor href={info.url} target="_blank" rel="noreferrer" size="sm" mt="xs" display="inline-block">
              {text.name} website
            </Anchor>
          )}
        </Alert>
      )}
    </>
  );
}
