// The component library dressed in the interface's own tokens, so that themes, contrast and
// corners reach every component.
import { type CSSVariablesResolver, createTheme, defaultVariantColorsResolver, type VariantColorsResolver } from '@mantine/core';

const ACCENT = Array.from({ length: 10 }, () => 'var(--primary)') as unknown as [string, string, string, string, string, string, string, string, string, string];

const variantColors: VariantColorsResolver = (input) => {
  const base = defaultVariantColorsResolver(input);
  const primary = !input.color || input.color === 'accent';
  if ((input.color === 'yellow' || input.color === 'orange') && input.variant === 'light') return { ...base, color: 'var(--warning-text)' };
  if (!primary) return base;
  switch (input.variant ?? 'filled') {
    case 'filled':
      return {
        background: 'var(--primary)',
        hover: 'color-mix(in oklab, var(--primary), var(--foreground) 12%)',
        color: 'var(--primary-foreground)',
        border: '1px solid transparent',
      };
    case 'light':
      return {
        background: 'color-mix(in oklab, var(--primary) 14%, transparent)',
        hover: 'color-mix(in oklab, var(--primary) 22%, transparent)',
        color: 'var(--primary)',
        border: '1px solid transparent',
      };
    case 'subtle':
      return { background: 'transparent', hover: 'var(--control-active)', color: 'var(--primary)', border: '1px solid transparent' };
    case 'outline':
      return { background: 'transparent', hover: 'color-mix(in oklab, var(--primary) 10%, transparent)', color: 'var(--primary)', border: '1px solid var(--primary)' };
    default:
      return base;
  }
};

// Whether the last thing the user did was a key press rather than a pointer press.
let fromKeyboard = false;
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', () => (fromKeyboard = true), true);
  window.addEventListener('pointerdown', () => (fromKeyboard = false), true);
}

/**
 * A menu opened with a key press focuses its first item that can be chosen once the
 * dropdown is in place (the dropdown's own first stop is a blank element).
 */
export function focusFirstMenuItemFromKeyboard(): void {
  if (!fromKeyboard) return;
  let tries = 20;
  const focus = () => {
    const menu = document.activeElement?.closest('[role="menu"]');
    const item = menu?.querySelector<HTMLElement>('[role="menuitem"]:not([disabled]):not([data-disabled])');
    if (item) item.focus();
    else if (tries-- > 0) window.setTimeout(focus, 25);
  };
  window.setTimeout(focus, 0);
}

export const mantineTheme = createTheme({
  primaryColor: 'accent',
  colors: { accent: ACCENT },
  variantColorResolver: variantColors,
  fontFamily: 'Inter, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif',
  fontFamilyMonospace: '"JetBrains Mono", "Cascadia Code", "Fira Code", Menlo, Consolas, monospace',
  defaultRadius: 'md',
  radius: {
    xs: 'calc(var(--radius) * 0.4)',
    sm: 'calc(var(--radius) * 0.6)',
    md: 'var(--radius)',
    lg: 'calc(var(--radius) * 1.4)',
    xl: 'calc(var(--radius) * 2)',
  },
  headings: { fontWeight: '650' },
  cursorType: 'pointer',
  // Floating parts open above every dialog, the settings dialog's own included.
  components: {
    Tooltip: { defaultProps: { zIndex: 1000 } },
    // A menu opened from the keyboard lands on its first item, not on the dropdown's blank stop.
    Menu: { defaultProps: { zIndex: 1000, onOpen: focusFirstMenuItemFromKeyboard } },
    Popover: { defaultProps: { zIndex: 1000 } },
    Select: { defaultProps: { comboboxProps: { zIndex: 1000 } } },
    // The × of every dialog says what it does to a screen reader.
    Modal: { defaultProps: { closeButtonProps: { 'aria-label': 'Close dialog' } } },
    ModalCloseButton: { defaultProps: { 'aria-label': 'Close dialog' } },
  },
});

const shared = {
  '--mantine-color-body': 'var(--background)',
  '--mantine-color-text': 'var(--foreground)',
  '--mantine-color-dimmed': 'var(--muted-foreground)',
  '--mantine-color-placeholder': 'var(--muted-foreground)',
  '--mantine-color-anchor': 'var(--primary)',
  '--mantine-color-default': 'var(--field)',
  '--mantine-color-default-hover': 'var(--control-active)',
  '--mantine-color-default-color': 'var(--foreground)',
  '--mantine-color-default-border': 'var(--border-strong)',
  '--mantine-primary-color-contrast': 'var(--primary-foreground)',
};

export const resolveMantineVariables: CSSVariablesResolver = () => ({ variables: {}, light: shared, dark: shared });
