import { NavLink, Stack, Text, TextInput } from '@mantine/core';
import { IconSearch } from '@tabler/icons-react';
import { useEffect, useRef } from 'react';

import { isTypingTarget } from '../../app/shell/keys';
import { filterSections, type SectionItem } from './sectionList';

interface Props {
  sections: SectionItem[];
  active: string;
  search: string;
  onSearch(text: string): void;
  onSelect(id: string): void;
}

export function SettingsNav({ sections, active, search, onSearch, onSelect }: Props) {
  const input = useRef<HTMLInputElement>(null);
  const shown = filterSections(sections, search);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === '/' && !isTypingTarget(event.target)) {
        event.preventDefault();
        input.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  let lastGroup: string | null = null;
  return (
    <Stack gap={2} className="settings-nav">
      <TextInput
        ref={input}
        size="xs"
        placeholder="Search"
        aria-label="Search settings"
        leftSection={<IconSearch size={13} />}
        value={search}
        mb="xs"
        onChange={(event) => onSearch(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && shown[0]) onSelect(shown[0].id);
          if (event.key === 'Escape' && search) {
            event.stopPropagation();
            onSearch('');
          }
        }}
      />
      {shown.map((section) => {
        const heading = section.group !== lastGroup && section.group ? section.group : null;
        lastGroup = section.group;
        return (
          <div key={section.id}>
            {heading && (
              <Text size="xs" fw={700} c="dimmed" tt="uppercase" mt="sm" mb={4} px={8}>
                {heading}
              </Text>
            )}
            <NavLink
              component="button"
              label={section.label}
              active={section.id === active}
              onClick={() => onSelect(section.id)}
              className="settings-nav-link"
            />
          </div>
        );
      })}
    </Stack>
  );
}
