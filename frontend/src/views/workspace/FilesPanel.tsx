// The left panel: project menu, run controls, model files, data and the footer.
import { ActionIcon, Group, Kbd, ScrollArea, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { IconBook2, IconSearch, IconSettings } from '@tabler/icons-react';
import { Link } from 'react-router';

import { useProject } from '../../api/queries';
import { useSettingsDialog } from '../../app/contexts/SettingsDialogProvider';
import { openCommandPalette } from '../../app/shell/commandPaletteEvents';
import { FileMenu } from '../../app/shell/FileMenu';
import { shortcutLabel } from '../../app/shell/keys';
import { ThemeToggle } from '../../app/shell/ThemeToggle';
import { BrandMark } from '../../components/BrandMark';
import { PRODUCT_NAME } from '../../lib/product';
import { useProjectRun } from '../../runs/ProjectRunProvider';
import { RunControl } from '../../runs/RunControl';
import { DataSection } from './DataSection';
import { ModelFilesSection } from './ModelFilesSection';
import { PanelHeaderNav } from './PanelHeaderNav';
import { PanelSection } from './PanelSection';
import { ProjectMenu } from './ProjectMenu';
import { useShell } from './ShellProvider';

/** "Raven 4.12", the version alone when it already starts with the word Raven, or "Raven". */
export function ravenLabel(version: string | null | undefined): string {
  if (!version) return 'Raven';
  return /^raven\b/i.test(version.trim()) ? version.trim() : `Raven ${version.trim()}`;
}

export function FilesPanel({ projectId }: { projectId: string }) {
  const { togglePanel } = useShell();
  const { openSettings } = useSettingsDialog();
  const run = useProjectRun();
  const project = useProject(projectId);
  const raven = run.settings?.raven;
  return (
    <aside className="workspace-panel workspace-left" aria-label="Project files">
      <Group className="panel-header" data-drag-region gap={2} wrap="nowrap" px={8}>
        <FileMenu
          target={
            <UnstyledButton className="brand-button" aria-label="File">
              <Group gap={6} wrap="nowrap">
                <BrandMark size={20} />
                <Text size="sm" fw={700}>
                  {PRODUCT_NAME}
                </Text>
              </Group>
            </UnstyledButton>
          }
        />
        <div style={{ flex: 1 }} />
        <PanelHeaderNav onToggle={() => togglePanel('left')} />
      </Group>
      <div className="panel-top">
        <ProjectMenu project={project.data} projectId={projectId} />
        <UnstyledButton className="panel-search" onClick={openCommandPalette}>
          <Group gap={8} wrap="nowrap">
            <IconSearch size={14} />
            <Text size="sm" c="dimmed" style={{ flex: 1 }}>
              Search
            </Text>
            <Kbd size="xs">{shortcutLabel('K')}</Kbd>
          </Group>
        </UnstyledButton>
        <RunControl projectId={projectId} />
      </div>
      <ScrollArea className="panel-scroll" type="auto">
        <PanelSection title="Model files">
          <ModelFilesSection projectId={projectId} />
        </PanelSection>
        <DataSection projectId={projectId} />
      </ScrollArea>
      <Group className="panel-footer" gap={4} wrap="nowrap" px={8}>
        <Tooltip label="Settings">
          <ActionIcon size="sm" variant="subtle" color="gray" aria-label="Settings" onClick={() => openSettings({ projectId })}>
            <IconSettings size={15} />
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Raven reference">
          <ActionIcon size="sm" variant="subtle" color="gray" component={Link} to={`/project/${projectId}/wiki`} aria-label="Raven reference">
            <IconBook2 size={15} />
          </ActionIcon>
        </Tooltip>
        <ThemeToggle size="sm" />
        <div style={{ flex: 1 }} />
        <Text size="xs" c={run.ravenAvailable ? 'dimmed' : 'yellow.7'} fw={500} className="raven-label" truncate>
          {run.ravenAvailable ? ravenLabel(raven?.version) : 'Raven not set'}
        </Text>
      </Group>
    </aside>
  );
}
