// The built-in Raven reference: search and category on the left, the entry on the right.
import './wiki.css';

import { Anchor, Button, Group, ScrollArea, Select, Stack, Text, TextInput, Title, UnstyledButton } from '@mantine/core';
import { IconExternalLink, IconSearch } from '@tabler/icons-react';
import { useEffect, useMemo, useState } from 'react';
import { useSearchParams } from 'react-router';

import { RAVEN_MANUAL } from '../../lib/product';
import { EntryBody } from './EntryBody';
import { CATALOGUE_TAG, CATEGORIES, type Category, ENTRIES, searchEntries } from './wikiEntries';

const byId = new Map(ENTRIES.map((e) => [e.id, e]));

export function Wiki() {
  const [params, setParams] = useSearchParams();
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<Category>('All');
  const shown = useMemo(() => searchEntries(ENTRIES, query, category), [query, category]);
  const selectedId = params.get('entry');
  const selected = (selectedId && byId.get(selectedId)) || undefined;

  // The default selection replaces the history entry; a click adds one.
  useEffect(() => {
    if (selected) return;
    const fallback = shown[0] ?? ENTRIES.find((e) => e.category === 'Guides');
    if (fallback) setParams({ entry: fallback.id }, { replace: true });
  }, [selected, shown, setParams]);

  const linkTo = (id: string) => `?entry=${encodeURIComponent(id)}`;

  return (
    <div className="wiki">
      <div className="wiki-list">
        <Stack gap="xs" p="sm">
          <Group justify="space-between">
            <Title order={2} size="h4">
              Raven reference
            </Title>
            <Anchor href={RAVEN_MANUAL} target="_blank" rel="noreferrer" size="xs">
              <Group gap={4}>
                Full manual <IconExternalLink size={12} />
              </Group>
            </Anchor>
          </Group>
          <TextInput
            size="xs"
            placeholder="Search processes, algorithms, states, forcings…"
            leftSection={<IconSearch size={13} />}
            value={query}
            onChange={(e) => setQuery(e.currentTarget.value)}
            aria-label="Search the reference"
          />
          <Select size="xs" aria-label="Category" data={[...CATEGORIES]} value={category} allowDeselect={false} onChange={(v) => v && setCategory(v as Category)} />
        </Stack>
        <ScrollArea className="wiki-topics" type="auto">
          {shown.length === 0 ? (
            <Stack align="center" gap={4} p="lg" ta="center">
              <Text fw={600} size="sm">
                No matching entries
              </Text>
              <Text size="xs" c="dimmed">
                Try a different search term or clear the category filter.
              </Text>
              <Button size="xs" variant="default" mt="xs" onClick={() => { setQuery(''); setCategory('All'); }}>
                Clear filters
              </Button>
            </Stack>
          ) : (
            shown.map((entry) => (
              <UnstyledButton key={entry.id} className="wiki-topic" data-active={entry.id === selected?.id || undefined} onClick={() => setParams({ entry: entry.id })}>
                <Text size="sm" fw={500} truncate>
                  {entry.title}
                </Text>
                <Text size="xs" c="dimmed" truncate>
                  {entry.category} · {entry.summary}
                </Text>
              </UnstyledButton>
            ))
          )}
        </ScrollArea>
        <Text size="xs" c="dimmed" px="sm" py={6} className="wiki-version">
          Catalogue {CATALOGUE_TAG}
        </Text>
      </div>
      <ScrollArea className="wiki-detail" type="auto">
        <div className="wiki-detail-inner">{selected && <EntryBody entry={selected} linkTo={linkTo} titleOf={(id) => byId.get(id)?.title} />}</div>
      </ScrollArea>
    </div>
  );
}
