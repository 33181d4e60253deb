import { Anchor, Badge, Group, List, Stack, Table, Text, Title } from '@mantine/core';
import { Link } from 'react-router';

import type { Block, WikiEntry } from './wikiEntries';

function BlockView({ block, linkTo, titleOf }: { block: Block; linkTo(id: string): string; titleOf(id: string): string | undefined }) {
  switch (block.kind) {
    case 'paragraph':
      return <Text size="sm">{block.text}</Text>;
    case 'heading':
      return (
        <Title order={4} mt="sm">
          {block.text}
        </Title>
      );
    case 'bullets':
      return (
        <List size="sm" spacing={2}>
          {block.items.map((item) => (
            <List.Item key={item}>{item}</List.Item>
          ))}
        </List>
      );
    case 'rows':
      return (
        <Table withRowBorders={false} verticalSpacing={4} className="wiki-rows">
          <Table.Tbody>
            {block.rows.map(([label, value]) => (
              <Table.Tr key={label}>
                <Table.Td w={160}>
                  <Text size="sm" c="dimmed">
                    {label}
                  </Text>
                </Table.Td>
                <Table.Td>
                  <Text size="sm" ff={/^[A-Z_[\]0-9, →.]+$/.test(value) ? 'monospace' : undefined}>
                    {value}
                  </Text>
                </Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      );
    case 'options':
      return (
        <Stack gap={4}>
          {block.items.map((item) => (
            <div key={item.name} className="wiki-option">
              {item.entry ? (
                <Anchor component={Link} to={linkTo(item.entry)} size="sm" ff="monospace" fw={600}>
                  {item.name}
                </Anchor>
              ) : (
                <Text size="sm" ff="monospace" fw={600}>
                  {item.name}
                </Text>
              )}
              <Text size="xs" c="dimmed">
                {item.text}
              </Text>
            </div>
          ))}
        </Stack>
      );
    case 'parameters':
      return (
        <Table striped withTableBorder fz="sm">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Name</Table.Th>
              <Table.Th>Label</Table.Th>
              <Table.Th>Default</Table.Th>
              <Table.Th>Unit</Table.Th>
              <Table.Th>Required</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {block.items.map((p) => (
              <Table.Tr key={p.name} title={p.help}>
                <Table.Td ff="monospace">{p.name}</Table.Td>
                <Table.Td>{p.label}</Table.Td>
                <Table.Td>{p.default}</Table.Td>
                <Table.Td>{p.unit}</Table.Td>
                <Table.Td>{p.required ? 'yes' : 'no'}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      );
    case 'related':
      return (
        <Group gap={6} mt="sm">
          <Text size="xs" c="dimmed">
            Related:
          </Text>
          {block.ids.map((id) => (
            <Anchor key={id} component={Link} to={linkTo(id)} size="xs">
              {titleOf(id) ?? id}
            </Anchor>
          ))}
        </Group>
      );
  }
}

export function EntryBody({ entry, linkTo, titleOf }: { entry: WikiEntry; linkTo(id: string): string; titleOf(id: string): string | undefined }) {
  return (
    <Stack gap="sm">
      <div>
        <Badge variant="light" size="sm" mb={6}>
          {entry.category}
        </Badge>
        <Title order={2} size="h3" ff={entry.category === 'Algorithms' ? 'monospace' : undefined}>
          {entry.title}
        </Title>
        <Text c="dimmed" size="sm">
          {entry.summary}
        </Text>
      </div>
      {entry.body.map((block, i) => (
        <BlockView key={i} block={block} linkTo={linkTo} titleOf={titleOf} />
      ))}
    </Stack>
  );
}
