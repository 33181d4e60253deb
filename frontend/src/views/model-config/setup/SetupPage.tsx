// The setup page: the model folder, the six file slots and the templates menu.
import { ActionIcon, Badge, Button, Group, Loader, Menu, Paper, Select, Stack, Text, Title, Tooltip } from '@mantine/core';
import { IconCheck, IconCopy, IconFileCode, IconTemplate } from '@tabler/icons-react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';

import { errorMessage } from '../../../api/client';
import { modelsApi, templatesApi } from '../../../api/models';
import { refreshAfterModelWrite } from '../../../api/modelWrites';
import { type ModelPathAnswer, projectsApi } from '../../../api/projects';
import { queryKeys } from '../../../api/queries';
import { useConfirm } from '../../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../../app/contexts/notify';
import { useModelPage } from '../useModelPage';
import { starterContent } from '../workflow/starters';
import { readiness, slotAction, slotBadge, SLOTS, slotFile, slotName, slotState } from '../workflow/slots';
import { NewFileWizard } from './NewFileWizard';

/** The model folder the route answers ("model_dir"), else the project's workspace. */
export function modelFolderOf(answer: ModelPathAnswer | undefined): string {
  for (const value of [answer?.model_dir, answer?.workspace]) {
    if (value && value.trim() !== '') return value;
  }
  return '';
}

export function ModelFolderCard({ projectId, compact = false }: { projectId: string; compact?: boolean }) {
  const client = useQueryClient();
  const notify = useNotify();
  const [params] = useSearchParams();
  const [copied, setCopied] = useState(false);
  const { project, modelFiles, reads } = useModelPage(projectId);
  const path = useQuery({ queryKey: queryKeys.modelPath(projectId), queryFn: () => projectsApi.getModelPath(projectId), retry: false });
  const inventory = useQuery({ queryKey: queryKeys.importInventory(projectId), queryFn: () => projectsApi.getImportInventory(projectId), retry: false });
  const folder = modelFolderOf(path.data);
  const rvis = modelFiles.filter((f) => f.filename.toLowerCase().endsWith('.rvi')).map((f) => f.filename);
  const inv = inventory.data;
  const showNotes = params.get('imported') === '1' || (project.data?.managed_workspace === false && inv?.has_existing_model === true);
  const runs = reads?.main.rvi;
  const current = path.data?.primary_rvi ?? inv?.primary_rvi ?? (runs && rvis.includes(runs) ? runs : null);
  const choose = async (name: string | null) => {
    if (!name) return;
    try {
      await projectsApi.setPrimaryRvi(projectId, name);
      await refreshAfterModelWrite(client, projectId);
      notify.success('Primary input file updated');
    } catch (error) {
      notify.error('Failed to update primary input file', errorMessage(error));
    }
  };
  return (
    <Paper withBorder p={compact ? 'xs' : 'md'} radius="md" data-testid="model-folder-card">
      <Group gap="xs" wrap="nowrap">
        <Text size="sm" c="dimmed" style={{ whiteSpace: 'nowrap', flexShrink: 0 }}>Saves go straight to</Text>
        <Text size="sm" ff="monospace" truncate="start" title={folder} style={{ minWidth: 0 }} data-testid="model-folder-path">
          {/* Cut at its start, the path is laid out right to left: isolated, its slashes stay where they belong. */}
          <bdi dir="ltr">{folder || '…'}</bdi>
        </Text>
        <Tooltip label="Copy folder path">
          <ActionIcon variant="subtle" aria-label="Copy folder path" onClick={() => void navigator.clipboard?.writeText(folder).then(() => { setCopied(true); setTimeout(() => setCopied(false), 1200); })}>
            {copied ? <IconCheck size={14} /> : <IconCopy size={14} />}
          </ActionIcon>
        </Tooltip>
      </Group>
      {showNotes && inv && inv.warnings.length > 0 && (
        <Stack gap={2} mt="xs"><Text size="xs" fw={600}>Import notes</Text>{inv.warnings.map((w, i) => <Text key={i} size="xs">{w}</Text>)}</Stack>
      )}
      {path.data?.main_rvi_note && <Text size="xs" mt="xs" data-testid="main-rvi-note">{path.data.main_rvi_note}</Text>}
      {rvis.length > 1 && <Select mt="xs" size="xs" w={280} label="Primary .rvi for runs" data={rvis} value={current} onChange={(v) => void choose(v)} />}
    </Paper>
  );
}

function TemplatesMenu({ projectId, onWizard }: { projectId: string; onWizard(): void }) {
  const notify = useNotify();
  const confirm = useConfirm();
  const { project, workspace, modelFiles } = useModelPage(projectId);
  const templates = useQuery({ queryKey: queryKeys.templates, queryFn: () => templatesApi.list(), retry: false, staleTime: Infinity });
  const [busy, setBusy] = useState(false);
  const list = templates.data?.templates ?? [];
  const existing = project.data?.managed_workspace === false || modelFiles.some((f) => f.filename.toLowerCase().endsWith('.rvi') && ((f.content ?? '').trim() !== '' || (f.size ?? 0) > 0));
  const apply = async (id: string, name: string) => {
    const ok = await confirm({
      title: 'Apply model template?',
      description: existing
        ? `${name} replaces model.rvi and model.rvp after backing up the current copies. Only continue if you intend to overwrite your imported setup. You opened an existing project folder. Prefer editing files directly unless you want a fresh template baseline.`
        : `${name} replaces the model structure files of this project. Existing RVI/RVP files are backed up first.`,
      confirmLabel: 'Apply template',
      destructive: existing,
    });
    if (!ok) return;
    setBusy(true);
    try {
      await templatesApi.apply({ project_id: projectId, template_id: id });
      await workspace.refreshFiles();
      notify.success('Model template applied');
    } catch (error) {
      notify.error('Failed to apply model template', errorMessage(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Menu position="bottom-end" disabled={busy}>
      <Menu.Target>
        <Button size="xs" variant="default" leftSection={busy ? <Loader size={12} /> : <IconTemplate size={14} />} disabled={busy}>Templates</Button>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Label>Create file</Menu.Label>
        <Menu.Item onClick={onWizard}>New Raven input file…</Menu.Item>
        {list.length > 0 && <Menu.Label>Replace model structure</Menu.Label>}
        {list.map((t) => (
          <Menu.Item key={t.id} onClick={() => void apply(t.id, t.name)}>
            <Text size="sm">{t.name}</Text>
            {t.description && <Text size="xs" c="dimmed">{t.description}</Text>}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

export function SetupPage({ projectId }: { projectId: string }) {
  const navigate = useNavigate();
  const notify = useNotify();
  const { workspace, modelFiles, reads, calendar } = useModelPage(projectId);
  const [wizard, setWizard] = useState(false);
  const ready = readiness(modelFiles, reads);
  const open = (name: string) => navigate(`/project/${projectId}/file/${encodeURIComponent(name)}`);
  const activate = async (ext: string) => {
    const file = slotFile(modelFiles, ext, reads);
    if (file) return open(file.filename);
    // The name Raven will read; a file there (one the list could not read) is opened, not replaced.
    const name = slotName(ext, reads) ?? `model${ext}`;
    if (modelFiles.some((f) => f.filename === name)) return open(name);
    try {
      await modelsApi.saveFile(projectId, name, starterContent(name, calendar));
      await workspace.refreshFiles();
      open(name);
    } catch (error) {
      notify.error('Failed to create model file', errorMessage(error));
    }
  };
  return (
    <Stack p="md" gap="md" data-testid="model-setup-page">
      <div>
        <Title order={3}>Model setup</Title>
        <Text size="sm" c="dimmed">Create and edit Raven input files</Text>
      </div>
      <ModelFolderCard projectId={projectId} />
      <Paper withBorder p="md" radius="md">
        <Group justify="space-between" mb="sm">
          <div>
            <Title order={4}>Model files</Title>
            <Text size="sm" c="dimmed">Raven reads these input files when it runs.</Text>
          </div>
          <TemplatesMenu projectId={projectId} onWizard={() => setWizard(true)} />
        </Group>
        <Stack gap={6}>
          {SLOTS.map((slot) => {
            const file = slotFile(modelFiles, slot.ext, reads);
            const state = slotState(file);
            return (
              <Group key={slot.key} justify="space-between" wrap="nowrap" p="xs" style={{ border: '1px solid var(--border)', borderRadius: 8 }} data-testid={`slot-${slot.key}`}>
                <Group gap="sm" wrap="nowrap" style={{ flex: 1, minWidth: 0 }}>
                  <IconFileCode size={20} style={{ flexShrink: 0 }} />
                  <div style={{ minWidth: 0 }}>
                    <Group gap={6} wrap="nowrap"><Text fw={600} size="sm" style={{ whiteSpace: 'nowrap' }}>{slot.label}</Text><Text size="sm" ff="monospace" c="dimmed" truncate title={file?.filename}>{file?.filename ?? slot.ext}</Text></Group>
                    <Text size="xs" c="dimmed" lineClamp={2}>{slot.description}</Text>
                  </div>
                </Group>
                {/* The state and the action keep their width; the file's name and description give way. */}
                <Group gap="xs" wrap="nowrap" style={{ flexShrink: 0 }}>
                  <Badge color={state === 'complete' ? 'teal' : slot.required ? 'yellow' : 'gray'} variant="light">{slotBadge(slot, state)}</Badge>
                  <Button size="xs" variant={state === 'complete' ? 'default' : 'filled'} onClick={() => void activate(slot.ext)} aria-label={`${slotAction(slot, state)} ${slot.label}`}>{slotAction(slot, state)}</Button>
                </Group>
              </Group>
            );
          })}
        </Stack>
        {(ready.errors.length > 0 || ready.warnings.length > 0) && (
          <Stack gap={2} mt="sm" data-testid="readiness">
            {ready.errors.map((e) => <Text key={e} size="xs" c="red">{e}</Text>)}
            {ready.warnings.map((w) => <Text key={w} size="xs" c="yellow.8">{w}</Text>)}
          </Stack>
        )}
      </Paper>
      <NewFileWizard projectId={projectId} opened={wizard} onClose={() => setWizard(false)} onCreated={open} />
    </Stack>
  );
}
