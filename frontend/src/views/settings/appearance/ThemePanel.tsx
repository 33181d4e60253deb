import { Button, SimpleGrid, Text } from '@mantine/core';
import { IconPlus, IconUpload } from '@tabler/icons-react';
import { useState } from 'react';

import { saveBlob } from '../../../api/reporting';
import { useConfirm } from '../../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../../app/contexts/notify';
import { copyOfTheme } from '../../../lib/theme/appearance';
import type { Theme } from '../../../lib/theme/presets';
import { themeFileName, themeFileText } from '../../../lib/theme/themeFile';
import { useAppearance } from '../../../theme/AppearanceProvider';
import { useTheme } from '../../../theme/ThemeProvider';
import { SectionHeader } from '../controls';
import { ThemeCard } from './ThemeCard';
import { ThemeEditor } from './ThemeEditor';
import { ThemeImportDialog } from './ThemeImportDialog';

export function themePanelDescription(light: Theme, dark: Theme): string {
  return light.id === dark.id
    ? `${light.name} in light and dark mode. Pick a light or dark preview to pair different themes.`
    : `${light.name} in light mode, ${dark.name} in dark mode.`;
}

export function ThemePanel() {
  const appearance = useAppearance();
  const { theme: mode } = useTheme();
  const confirm = useConfirm();
  const notify = useNotify();
  const [editing, setEditing] = useState<{ theme: Theme; isNew: boolean } | null>(null);
  const [importing, setImporting] = useState(false);

  const exportTheme = (theme: Theme) => {
    saveBlob(new Blob([themeFileText(theme)], { type: 'application/json' }), themeFileName(theme.name));
    notify.success('Theme exported', `${theme.name} saved as JSON`);
  };
  const remove = async (theme: Theme) => {
    const yes = await confirm({
      title: `Delete “${theme.name}”?`,
      description: 'The theme is removed from this device. This can’t be undone.',
      confirmLabel: 'Delete theme',
      destructive: true,
    });
    if (yes) appearance.deleteTheme(theme.id);
  };

  const card = (theme: Theme) => (
    <ThemeCard
      key={theme.id}
      theme={theme}
      usedInLight={appearance.settings.lightThemeId === theme.id}
      usedInDark={appearance.settings.darkThemeId === theme.id}
      onUse={(which) => appearance.selectTheme(theme.id, which)}
      onEdit={() => setEditing({ theme, isNew: false })}
      onCopy={() => setEditing({ theme: copyOfTheme(theme), isNew: true })}
      onExport={() => exportTheme(theme)}
      onDelete={() => void remove(theme)}
    />
  );

  return (
    <div className="settings-panel">
      <SectionHeader
        title="Theme"
        description={themePanelDescription(appearance.lightTheme, appearance.darkTheme)}
        actions={
          <>
            <Button size="xs" variant="default" leftSection={<IconUpload size={14} />} onClick={() => setImporting(true)}>
              Import
            </Button>
            <Button
              size="xs"
              variant="default"
              leftSection={<IconPlus size={14} />}
              onClick={() => setEditing({ theme: copyOfTheme(mode === 'dark' ? appearance.darkTheme : appearance.lightTheme), isNew: true })}
            >
              New theme
            </Button>
          </>
        }
      />
      <SimpleGrid cols={{ base: 2, sm: 3, md: 4 }} spacing="sm">
        {appearance.presets.map(card)}
      </SimpleGrid>
      {appearance.customThemes.length > 0 && (
        <>
          <Text size="xs" fw={700} tt="uppercase" c="dimmed" mt="md" mb="xs">
            Your themes
          </Text>
          <SimpleGrid cols={{ base: 2, sm: 3, md: 4 }} spacing="sm">
            {appearance.customThemes.map(card)}
          </SimpleGrid>
        </>
      )}
      {editing && <ThemeEditor theme={editing.theme} isNew={editing.isNew} onClose={() => setEditing(null)} />}
      <ThemeImportDialog opened={importing} onClose={() => setImporting(false)} />
    </div>
  );
}
