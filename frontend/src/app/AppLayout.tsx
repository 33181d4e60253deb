import { Anchor, AppShell, Center, Loader, Text } from '@mantine/core';
import { Suspense } from 'react';
import { Outlet } from 'react-router';

import { TitleBar } from './TitleBar';

function LoadingPage() {
  return (
    <Center p="xl">
      <Loader size="sm" mr="sm" />
      <Text>Loading page…</Text>
    </Center>
  );
}

export function AppLayout() {
  return (
    <AppShell header={{ height: 44 }} padding="md">
      <Anchor href="#main-content" className="skip-link">
        Skip to main content
      </Anchor>
      <AppShell.Header>
        <TitleBar />
      </AppShell.Header>
      <AppShell.Main id="main-content">
        <Suspense fallback={<LoadingPage />}>
          <Outlet />
        </Suspense>
      </AppShell.Main>
    </AppShell>
  );
}
