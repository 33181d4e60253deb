// Outermost first: the error boundary, the query cache, the colour mode, the appearance,
// the component library with its tooltips and toasts, and the confirmation dialog.
import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { QueryClientProvider } from '@tanstack/react-query';
import { type ReactNode, useState } from 'react';

import { createQueryClient } from '../api/queryClient';
import { AppearanceProvider } from '../theme/AppearanceProvider';
import { mantineTheme, resolveMantineVariables } from '../theme/mantineTheme';
import { ThemeProvider, useTheme } from '../theme/ThemeProvider';
import { ConfirmDialogProvider } from './contexts/ConfirmDialogProvider';
import { ErrorBoundary } from './shell/ErrorBoundary';

function ComponentLibrary({ children }: { children: ReactNode }) {
  const { theme } = useTheme();
  return (
    <MantineProvider theme={mantineTheme} forceColorScheme={theme} cssVariablesResolver={resolveMantineVariables}>
      <Notifications position="bottom-right" limit={4} />
      {children}
    </MantineProvider>
  );
}

export function Providers({ children }: { children: ReactNode }) {
  const [queryClient] = useState(createQueryClient);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <ThemeProvider>
          <AppearanceProvider>
            <ComponentLibrary>
              <ConfirmDialogProvider>{children}</ConfirmDialogProvider>
            </ComponentLibrary>
          </AppearanceProvider>
        </ThemeProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
