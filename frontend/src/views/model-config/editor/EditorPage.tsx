// The editor page of one model file: source, visual, map and diagram views, with the tool
// bar in the shell's header and the file list beside.
import { ActionIcon, Alert, Badge, Button, FileButton, Group, List, Loader, Paper, SegmentedControl, Stack, Text, Tooltip } from '@mantine/core';
import { IconTrash } from '@tabler/icons-react';
import { useQuery } from '@tanstack/react-query';
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate, useSearchParams } from 'react-router';

import { errorMessage } from '../../../api/client';
import { encodingLabel, encodingRefusal, modelsApi, outsideLinkRefusal, versionConflict } from '../../../api/models';
import { queryKeys } from '../../../api/queries';
import { useConfirm } from '../../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../../app/contexts/notify';
import { returnFocus } from '../../../app/focusReturn';
import { sentence } from '../../../lib/text';
import { useTheme } from '../../../theme/ThemeProvider';
import { useShell } from '../../workspace/ShellProvider';
import { RavenCodeEditor } from '../code/RavenCodeEditor';
import { ConceptualModelViewer } from '../diagram/ConceptualModelViewer';
import { WatershedMap } from '../map/WatershedMap';
import { ModelFolderCard } from '../setup/SetupPage';
import { NewFileDialog, NewFileWizard } from '../setup/NewFileWizard';
import { useModelPage } from '../useModelPage';
import { ConflictNotice, type SaveConflict } from './ConflictNotice';
import { useSaveShortcut } from './useSaveShortcut';
import { extensionOf, VISUAL_TYPES, visualSafety } from '../visual/frame';
import { RvcEditor, RvhEditor, RvtEditor } from '../visual/OtherEditors';
import { parseRvc } from '../visual/rvcModel';
import { parseRvh } from '../visual/rvhModel';
import { parseRvi } from '../visual/rviModel';
import { RviEditor } from '../visual/RviEditor';
import { parseRvp } from '../visual/rvpModel';
import { RvpEditor } from '../visual/RvpEditor';
import { parseRvt, rvtRole } from '../visual/rvtModel';
import type { SaveControl, VisualEditorProps } from '../visual/useVisualConfig';
import { SLOTS, slotFile, slotName, timeSeriesLabel } from '../workflow/slots';
import { starterContent } from '../workflow/starters';
import { useUpdateSearchParams } from '../../../lib/searchParams';

type View = 'source' | 'visual' | 'map' | 'diagram';

function parseWarnings(ext: string, text: string, filename: string): string[] {
  switch (ext) {
    case 'rvi': return parseRvi(text).warnings;
    case 'rvp': return parseRvp(text).warnings;
    case 'rvh': return parseRvh(text).warnings;
    case 'rvc': return parseRvc(text).warnings;
    case 'rvt': return parseRvt(text, filename).warnings;
    default: return [];
  }
}

const EDITORS: Record<string, (p: VisualEditorProps) => ReactNode> = {
  rvi: (p) => <RviEditor {...p} />,
  rvp: (p) => <RvpEditor {...p} />,
  rvh: (p) => <RvhEditor {...p} />,
  rvc: (p) => <RvcEditor {...p} />,
  rvt: (p) => <RvtEditor {...p} />,
};

function useLeaveGuard(active: boolean) {
  useEffect(() => {
    if (!active) return undefined;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [active]);
}

function Validation({ projectId, filename, version }: { projectId: string; filename: string; version: string }) {
  const answer = useQuery({ queryKey: queryKeys.validate(projectId, filename, version), queryFn: () => modelsApi.validateFile(projectId, filename), retry: false });
  if (!answer.data) return null;
  const { errors, warnings, valid } = answer.data;
  return (
    <Paper withBorder p="xs" data-testid="validation-panel">
      <Group gap="xs"><Text size="sm" fw={600}>Validation</Text><Badge color={valid ? 'teal' : 'red'} variant="light">{valid ? 'No syntax errors' : `${errors.length} ${errors.length === 1 ? 'error' : 'errors'}`}</Badge></Group>
      {(errors.length > 0 || warnings.length > 0) && (
        <List size="xs" mt={4}>
          {errors.map((e, i) => <List.Item key={`e${i}`} c="red">{e.line ? `Line ${e.line}: ` : ''}{e.message}</List.Item>)}
          {warnings.map((w, i) => <List.Item key={`w${i}`} c="yellow.8">{w}</List.Item>)}
        </List>
      )}
    </Paper>
  );
}

// Raven reads the .rvi past a UTF-8 byte-order mark but stops at one in any other file.
const BYTE_ORDER_MARK = '\uFEFF';

export function EditorPage({ projectId, filename }: { projectId: string; filename: string | undefined }) {
  const navigate = useNavigate();
  const notify = useNotify();
  const confirm = useConfirm();
  const [params] = useSearchParams();
  const updateParams = useUpdateSearchParams();
  const { headerSlot } = useShell();
  const dark = useTheme().theme === 'dark';
  const { workspace, modelFiles, reads, readsLoading, projectName, editorPrefs, calendar } = useModelPage(projectId);
  const [view, setView] = useState<View>('source');
  const [saving, setSaving] = useState(false);
  const [saveControl, setSaveControl] = useState<SaveControl | null>(null);
  const [newFile, setNewFile] = useState(false);
  const [wizard, setWizard] = useState(false);
  const [conflict, setConflict] = useState<SaveConflict | null>(null);
  const handled = useRef(new Set<string>());
  const saveButton = useRef<HTMLButtonElement>(null);
  const paneBox = useRef<HTMLDivElement>(null);
  const ext = filename ? extensionOf(filename) : '';
  const text = filename ? workspace.getEffectiveContent(filename) : '';
  const loadError = filename ? workspace.getLoadError(filename) : undefined;
  const outsideTarget = filename ? workspace.files.find((f) => (f.filename ?? f.name) === filename)?.outside_target : undefined;
  const unsaved = filename ? workspace.hasUnsavedChanges(filename) : false;
  useLeaveGuard(workspace.hasAnyUnsavedChanges);

  useEffect(() => setView('source'), [filename]);
  useEffect(() => setConflict(null), [filename]);
  const openFile = useCallback((name: string, replace = false) => navigate(`/project/${projectId}/file/${encodeURIComponent(name)}`, { replace }), [navigate, projectId]);

  // Query requests: file=, focus=, rvtAttach=; each handled once.
  const attach = useMemo(() => {
    const file = params.get('rvtAttach');
    const role = params.get('rvtRole');
    return file && (role === 'forcing' || role === 'observation') ? { file, role: role as 'forcing' | 'observation' } : null;
  }, [params]);
  useEffect(() => {
    if (workspace.loading || readsLoading) return;
    const file = params.get('file');
    const focus = params.get('focus');
    if (file && !handled.current.has(`file:${file}`)) {
      handled.current.add(`file:${file}`);
      if (modelFiles.some((f) => f.filename === file)) openFile(file, true);
      else updateParams((p) => { p.delete('file'); return p; }, { replace: true });
      return;
    }
    if (focus && !handled.current.has(`focus:${focus}`)) {
      handled.current.add(`focus:${focus}`);
      const wanted = `.${focus.replace(/^\./, '').toLowerCase()}`;
      if (!SLOTS.some((s) => s.ext === wanted)) {
        updateParams((p) => { p.delete('focus'); return p; }, { replace: true });
        return;
      }
      const name = slotName(wanted, reads) ?? `model${wanted}`;
      if (modelFiles.some((f) => f.filename === name)) openFile(name, true);
      else {
        void modelsApi.saveFile(projectId, name, starterContent(name, calendar)).then(async () => { await workspace.refreshFiles(); openFile(name, true); }).catch((error) => notify.error('Could not create file', errorMessage(error)));
      }
      return;
    }
    if (!filename && !file && !focus) {
      const target = slotFile(modelFiles, '.rvi', reads) ?? modelFiles[0];
      if (target) openFile(target.filename, true);
      else navigate(`/project/${projectId}/config`, { replace: true });
    }
  }, [workspace.loading, readsLoading, params, modelFiles, filename, reads, openFile, navigate, projectId, updateParams, calendar, notify, workspace]);
  useEffect(() => {
    if (attach && ext === 'rvt') setView('visual');
  }, [attach, ext]);

  // A write refused because the file links out of the model folder: the user may have a copy
  // put in the folder in the link's place, the linked file left as it is.
  const confirmCopy = (error: unknown) => {
    const refusal = outsideLinkRefusal(error);
    if (!refusal) return Promise.resolve(null);
    return confirm({
      title: 'Save a copy in the model folder?',
      description: `${refusal.message} A copy in the model folder can take the link's place; ${refusal.target} stays as it is.`,
      confirmLabel: 'Save a copy here',
    });
  };

  const upload = async (file: File) => {
    const version = workspace.getVersion(file.name);
    try {
      try {
        await modelsApi.uploadFile(projectId, file, version);
      } catch (error) {
        const copy = await confirmCopy(error);
        if (copy === null) throw error;
        if (!copy) return;
        await modelsApi.uploadFile(projectId, file, version, true);
      }
      await workspace.refreshFiles();
      notify.success('File uploaded', file.name);
    } catch (error) {
      notify.error('Upload failed', errorMessage(error));
    }
  };

  // The source editor, else the pane's first control: where the focus goes when the control used is gone.
  const editorTarget = () => paneBox.current?.querySelector<HTMLElement>('.cm-content') ?? saveButton.current;

  // `overVersion`: the version an overwrite of a file changed elsewhere is saved over.
  const commit = async (content: string, overVersion?: string | null) => {
    if (!filename) return;
    if (loadError) {
      notify.error('Cannot save', 'Reload the file before saving — content failed to load.');
      return;
    }
    // Saved, refused or asked about, the focus ends where the save was asked from.
    const from = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    setSaving(true);
    try {
      try {
        await workspace.commitFile(filename, content, undefined, overVersion);
      } catch (error) {
        const copy = await confirmCopy(error);
        if (copy === false) return;
        if (copy) {
          await workspace.commitFile(filename, content, undefined, overVersion, true);
          setConflict(null);
          notify.success('Copy saved in the model folder', filename);
          return;
        }
        // The file's encoding cannot hold a new character: the user chooses UTF-8 or goes back.
        const refusal = encodingRefusal(error);
        if (!refusal) throw error;
        const asUtf8 = await confirm({
          title: 'Save as UTF-8?',
          description: `${refusal.message} Raven reads UTF-8 too; the file's other characters stay as they are.`,
          confirmLabel: 'Save as UTF-8',
        });
        if (!asUtf8) return;
        await workspace.commitFile(filename, content, 'utf-8', overVersion);
      }
      setConflict(null);
      notify.success('File saved', filename);
    } catch (error) {
      const changed = versionConflict(error);
      if (changed) {
        setConflict({ filename, content, message: changed.message, currentVersion: changed.currentVersion });
        notify.warning(`${filename} changed elsewhere`, 'Nothing was saved. Your edit is kept: choose in the editor how to go on.');
      } else notify.error('Failed to save file', errorMessage(error));
    } finally {
      setSaving(false);
      returnFocus(from, editorTarget);
    }
  };

  // The tool bar's Save and Ctrl+S: the same checks and toasts.
  const saveOpenFile = () => {
    if (!filename || saving) return;
    if (view === 'visual' && saveControl) {
      if (loadError) void commit(text);
      else if (saveControl.disabled) notify.info('Nothing saved', `${filename} is read-only in the visual editor; edit it in Source.`);
      else saveControl.run();
    } else if (!unsaved && !loadError) notify.info('Nothing to save', `${filename} has no unsaved changes.`);
    else void commit(text);
  };
  useSaveShortcut(saveOpenFile, Boolean(filename));

  const revert = async () => {
    if (!filename || !unsaved) return;
    const discard = await confirm({
      title: 'Discard unsaved changes?',
      description: `Your edits to ${filename} since it was last saved will be lost.`,
      confirmLabel: 'Discard changes',
      destructive: true,
      focusAfter: editorTarget,
    });
    if (discard) workspace.revertDraft(filename);
  };

  const guardSwitch = async (go: () => void) => {
    if (unsaved && !(await confirm({ title: 'Discard unsaved changes?', description: 'You have unsaved changes that will be lost if you continue.', confirmLabel: 'Discard changes', destructive: true }))) return;
    if (unsaved && filename) workspace.clearDraft(filename);
    go();
  };

  const remove = async () => {
    if (!filename) return;
    if (!(await confirm({ title: 'Delete file?', description: `This will permanently remove ${filename}.`, confirmLabel: 'Delete', destructive: true }))) return;
    try {
      await modelsApi.deleteFile(projectId, filename);
      workspace.clearDraft(filename);
      await workspace.refreshFiles();
      notify.success('File deleted', filename);
      navigate(`/project/${projectId}/config`);
    } catch (error) {
      notify.error('Delete failed', errorMessage(error));
    }
  };

  const warnings = filename ? parseWarnings(ext, text, filename) : [];
  const safety = filename ? visualSafety(filename, text, warnings, ext === 'rvt' ? rvtRole(text) : undefined) : undefined;
  const visualTypes = VISUAL_TYPES as readonly string[];
  const tabs = [{ value: 'source', label: 'Source' }, ...(visualTypes.includes(ext) ? [{ value: 'visual', label: 'Visual' }] : []), ...(ext === 'rvh' ? [{ value: 'map', label: 'Map' }] : []), ...(ext === 'rvi' ? [{ value: 'diagram', label: 'Diagram' }] : [])];

  const saveBlocked = Boolean(loadError) || saving || (view === 'visual' && saveControl ? saveControl.disabled : !unsaved);
  const toolbar = filename && (
    <Group gap="xs" wrap="nowrap" data-testid="editor-toolbar">
      {tabs.length > 1 && <SegmentedControl size="xs" data={tabs} value={view} onChange={(v) => setView(v as View)} aria-label="Editor view" />}
      {view === 'visual' && safety && (
        <Tooltip label={`${safety.label}: ${safety.detail}`} multiline w={280}>
          <Badge variant="dot" color={safety.canWrite ? 'teal' : 'yellow'}>{safety.canWrite ? 'Visual edits safe' : 'Read-only'}</Badge>
        </Tooltip>
      )}
      {unsaved && <Button size="xs" variant="subtle" onClick={() => void revert()}>Revert</Button>}
      {(view === 'source' || (view === 'visual' && saveControl)) && (
        // Marked, not made, disabled: a disabled button drops the focus to the page body.
        <Button
          ref={saveButton}
          size="xs"
          onClick={saveOpenFile}
          data-disabled={saveBlocked || undefined}
          aria-disabled={saveBlocked}
          aria-keyshortcuts="Control+S Meta+S"
          leftSection={saving ? <Loader size={12} color="currentColor" /> : undefined}
        >
          {view === 'visual' && saveControl ? saveControl.label : 'Save'}
        </Button>
      )}
      <Tooltip label="Delete file">
        <ActionIcon size="md" variant="subtle" color="red" aria-label="Delete file" onClick={() => void remove()}>
          <IconTrash size={16} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );

  const manifestOf = (name: string) => timeSeriesLabel(name, reads);
  let pane: ReactNode;
  if (!filename) pane = <Stack align="center" p="xl"><Text fw={600}>Select a file to edit</Text><Text size="sm" c="dimmed">Pick a file from the left, or create one above.</Text></Stack>;
  else if (loadError)
    pane = (
      <Alert color="red" title={`Failed to load ${filename}`}>
        Failed to load {filename}: {sentence(loadError)} Saving is blocked until the file reloads successfully.
        <Group gap="xs" mt="xs">
          <Button size="xs" onClick={() => void workspace.refreshFiles()}>Reload</Button>
          {outsideTarget && (
            <Button size="xs" variant="default" onClick={() => void workspace.openOutside(filename).catch((error) => notify.error(`Could not open ${filename}`, errorMessage(error)))}>
              Open it here
            </Button>
          )}
        </Group>
      </Alert>
    );
  else if (view === 'source')
    pane = (
      <Stack gap="xs">
        {outsideTarget && (
          <Alert color="yellow" title={`${filename} links out of the model folder`}>
            It leads to {outsideTarget}. Saves to it are refused unless you choose to put a copy of it in the model folder in place of the link; the linked file is never changed.
          </Alert>
        )}
        {/* Clipped, not a scroll box: the editor's hint stays in view as the page scrolls. */}
        <div style={{ flex: 1, minHeight: 420, border: '1px solid var(--border)', borderRadius: 8, overflow: 'clip' }}>
          <RavenCodeEditor key={filename} value={text} editor={editorPrefs} onChange={(t) => workspace.updateDraft(filename, t)} />
        </div>
        <Validation projectId={projectId} filename={filename} version={workspace.getSavedContent(filename)} />
      </Stack>
    );
  else if (view === 'visual') {
    const Editor = EDITORS[ext];
    pane = Editor ? (
      <Stack gap="sm">
        {safety && !safety.canWrite && safety.reasons.length > 0 && (
          <Alert color="yellow" title={<Group gap="xs">{safety.label}<Badge size="sm" color="yellow">Visual read-only</Badge></Group>}>
            <Text size="sm">{safety.detail}</Text>
            <List size="sm">{safety.reasons.map((r) => <List.Item key={r}>{r}</List.Item>)}</List>
          </Alert>
        )}
        {Editor({
          filename,
          text,
          projectId,
          onSave: commit,
          onDraftChange: (t) => workspace.updateDraft(filename, t),
          draftSync: true,
          canWrite: safety?.canWrite ?? false,
          registerSave: setSaveControl,
          onRvpRepaired: () => { workspace.clearDraft(filename); void workspace.refreshFiles(); },
          rvtAttach: attach,
          onRvtAttachDone: () => updateParams((p) => { p.delete('rvtAttach'); p.delete('rvtRole'); return p; }, { replace: true }),
          // Warnings the read-only notice above already lists are not repeated below it.
          warnings: safety && !safety.canWrite ? warnings.filter((w) => !safety.reasons.includes(w)) : warnings,
        })}
      </Stack>
    ) : (
      <Stack align="center" p="xl"><Text fw={600}>No visual editor</Text><Text size="sm" c="dimmed">This file type can only be edited as text. Switch to the code view.</Text></Stack>
    );
  } else if (view === 'map') pane = workspace.loading ? <Text>Loading map…</Text> : <WatershedMap projectId={projectId} files={modelFiles} reads={reads} dark={dark} />;
  else pane = workspace.loading ? <Text>Loading model diagram…</Text> : <ConceptualModelViewer files={modelFiles} reads={reads} projectId={projectId} projectName={projectName} onRefresh={() => void workspace.refreshFiles()} />;

  const drafts = workspace.unsavedDraftFilenames;
  return (
    <div className="model-editor" style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: 12, minHeight: '100%', minWidth: 0 }}>
      {headerSlot && toolbar && createPortal(toolbar, headerSlot)}
      {/* The files are listed in the files panel; here only what acts on the folder. */}
      <Group gap="xs" wrap="wrap" align="center" data-testid="editor-file-actions">
        <Button size="compact-xs" variant="subtle" onClick={() => void guardSwitch(() => navigate(`/project/${projectId}/config`))}>Back to setup</Button>
        <FileButton onChange={(file) => file && void upload(file)}>
          {(p) => <Button size="compact-xs" variant="default" {...p}>Upload file</Button>}
        </FileButton>
        <Button size="compact-xs" variant="default" onClick={() => setWizard(true)}>New from template</Button>
        <Button size="compact-xs" variant="default" onClick={() => setNewFile(true)}>New file</Button>
        {filename && manifestOf(filename) && <Badge size="sm" variant="light" tt="none">{manifestOf(filename)}</Badge>}
        {filename && workspace.getEncoding(filename) && (
          <Tooltip label="The encoding the file was read in; saves keep it.">
            <Badge size="sm" variant="outline" tt="none" data-testid="editor-file-encoding">Saved as {encodingLabel(workspace.getEncoding(filename))}</Badge>
          </Tooltip>
        )}
        <div style={{ flex: '1 1 240px', minWidth: 0 }}>
          <ModelFolderCard projectId={projectId} compact />
        </div>
      </Group>
      <Stack gap="xs" style={{ minWidth: 0 }}>
        {drafts.length > 0 && (
          <Alert color="blue" variant="light" p="xs">
            <Text size="xs">Unsaved editor drafts are saved locally for recovery: {drafts.join(', ')}.</Text>
            {filename && unsaved && <Button size="compact-xs" variant="subtle" onClick={() => void revert()}>Discard current draft</Button>}
          </Alert>
        )}
        {!headerSlot && toolbar}
        {filename && ext !== 'rvi' && text.startsWith(BYTE_ORDER_MARK) && !loadError && (
          <Alert color="red" variant="light" p="xs" data-testid="editor-byte-order-mark">
            <Group gap="xs" justify="space-between" wrap="wrap">
              <Text size="sm">
                {filename} starts with a byte-order mark, an invisible character some Windows editors write. Raven stops at
                it (&ldquo;Unrecognized command&rdquo;).
              </Text>
              <Button size="compact-sm" loading={saving} onClick={() => void commit(text.slice(BYTE_ORDER_MARK.length))}>
                Save without the mark
              </Button>
            </Group>
          </Alert>
        )}
        {filename && conflict && conflict.filename === filename && (
          <ConflictNotice
            key={conflict.currentVersion ?? 'removed'}
            projectId={projectId}
            conflict={conflict}
            busy={saving}
            onReload={() => {
              workspace.clearDraft(filename);
              setConflict(null);
              void workspace.refreshFiles();
            }}
            onOverwrite={() => void commit(conflict.content, conflict.currentVersion)}
          />
        )}
        <div ref={paneBox} style={{ display: 'contents' }}>{pane}</div>
      </Stack>
      <NewFileDialog projectId={projectId} opened={newFile} onClose={() => setNewFile(false)} onCreated={(n) => openFile(n)} />
      <NewFileWizard projectId={projectId} opened={wizard} onClose={() => setWizard(false)} onCreated={(n) => openFile(n)} />
    </div>
  );
}
