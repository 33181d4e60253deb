import { UnstyledButton } from '@mantine/core';

import { darkTokens, lightTokens } from '../../../lib/theme/tokens';
import type { Mode, Theme } from '../../../lib/theme/presets';

/** A small picture of a theme in one mode, drawn from its own tokens. */
export function ThemePreview({ theme, mode, active, onClick }: { theme: Theme; mode: Mode; active?: boolean; onClick?(): void }) {
  const tokens = Object.fromEntries(mode === 'light' ? lightTokens(theme, 100) : darkTokens(theme, 100));
  const label = `Use ${theme.name} in ${mode} mode`;
  return (
    <UnstyledButton
      className="theme-preview"
      data-active={active || undefined}
      aria-label={label}
      title={label}
      onClick={onClick}
      style={{ background: tokens['--background'], borderColor: tokens['--border'] }}
    >
      <span className="theme-preview-side" style={{ background: tokens['--sidebar'] }} />
      <span className="theme-preview-card" style={{ background: tokens['--card'], borderColor: tokens['--border'] }}>
        <span style={{ background: tokens['--foreground'], width: '70%' }} />
        <span style={{ background: tokens['--muted-foreground'], width: '45%' }} />
        <span className="theme-preview-accent" style={{ background: tokens['--primary'] }} />
      </span>
    </UnstyledButton>
  );
}
