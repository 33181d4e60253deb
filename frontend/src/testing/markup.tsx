// Components rendered to static markup for the vitest suite, which runs without a DOM:
// the providers the pages have (query cache, router, component library, confirmation
// dialog), with answers put in the cache beforehand in place of the server.
import { MantineProvider } from '@mantine/core';
import { QueryClient, QueryClientProvider, type QueryKey } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { MemoryRouter } from 'react-router';

import { ConfirmDialogProvider } from '../app/contexts/ConfirmDialogProvider';

export function markupOf(element: ReactNode, answers: [QueryKey, unknown][] = []): string {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  for (const [key, value] of answers) client.setQueryData(key, value);
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <MantineProvider>
          <ConfirmDialogProvider>{element}</ConfirmDialogProvider>
        </MantineProvider>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

/** The text of markup, tags dropped and entities of quotes read back. */
export const textOf = (markup: string) => markup.replace(/<[^>]*>/g, ' ').replace(/&quot;/g, '"').replace(/&#x27;/g, "'").replace(/&amp;/g, '&').replace(/\s+/g, ' ');
