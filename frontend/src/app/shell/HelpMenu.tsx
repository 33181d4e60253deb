import { ActionIcon, Anchor, Divider, Group, Modal, Stack, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { IconBook, IconBook2, IconHelp, IconWorld } from '@tabler/icons-react';
import { useDisclosure } from '@mantine/hooks';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';

import { legalDocumentUrl } from '../../api/client';
import { BrandMark } from '../../components/BrandMark';
import { PRODUCT_NAME, PRODUCT_TAGLINE, PRODUCT_VERSION, PRODUCT_WEBSITE, RAVEN_WEBSITE } from '../../lib/product';

const LEGAL_LINKS: [label: string, document: string][] = [
  ['License (proprietary freeware)', 'LICENSE'],
  ['NOTICE', 'NOTICE'],
  ['Third-party components', 'THIRD_PARTY.md'],
  ['Third-party licences', 'THIRD_PARTY_LICENSES.txt'],
];

function HelpEntry({ icon, title, text, onClick, href }: { icon: ReactNode; title: string; text: string; onClick?: () => void; href?: string }) {
  const body = (
    <Group gap="sm" wrap="nowrap" className="help-entry">
      {icon}
      <div>
        <Text size="sm" fw={600}>
          {title}
        </Text>
        <Text size="xs" c="dimmed">
          {text}
        </Text>
      </div>
    </Group>
  );
  if (href) {
    return (
      <UnstyledButton component="a" href={href} target="_blank" rel="noreferrer">
        {body}
      </UnstyledButton>
    );
  }
  return <UnstyledButton onClick={onClick}>{body}</UnstyledButton>;
}

/** The Help button and its dialog; inside a project it also leads to the project's Wiki. */
export function HelpMenu({ projectId }: { projectId?: string | undefined }) {
  const [opened, { open, close }] = useDisclosure(false);
  const navigate = useNavigate();
  return (
    <>
      <Tooltip label="Help & docs">
        <ActionIcon variant="subtle" color="gray" aria-label="Help & docs" onClick={open}>
          <IconHelp size={17} />
        </ActionIcon>
      </Tooltip>
      <Modal opened={opened} onClose={close} title="Help & docs" centered size="md">
        <Stack gap="md">
          <Group gap="sm" wrap="nowrap">
            <BrandMark size={40} />
            <div>
              <Text fw={700}>
                {PRODUCT_NAME} {PRODUCT_VERSION}
              </Text>
              <Text size="sm" c="dimmed">
                {PRODUCT_TAGLINE}
              </Text>
            </div>
          </Group>
          <Stack gap={6}>
            {projectId && (
              <HelpEntry
                icon={<IconBook2 size={18} />}
                title="In-app Wiki"
                text="Raven processes, options, and model concepts"
                onClick={() => {
                  close();
                  navigate(`/project/${projectId}/wiki`);
                }}
              />
            )}
            <HelpEntry icon={<IconBook size={18} />} title="User manual" text="How to use Tolvane (PDF)" href={legalDocumentUrl('Tolvane-User-Manual.pdf')} />
            <HelpEntry icon={<IconWorld size={18} />} title="Website" text="Downloads, updates and contact" href={PRODUCT_WEBSITE} />
          </Stack>
          <Divider label="About" labelPosition="left" />
          <Text size="sm">
            Raven is developed by its authors at the University of Waterloo. If you publish work made with Tolvane, please cite
            the Raven hydrological modelling framework as its authors ask.
          </Text>
          <Text size="sm">
            Tolvane is free to use. Raven is a separate program that you install yourself; Tolvane prepares its input files, runs
            it and reads its output.
          </Text>
          <Group gap="md">
            {LEGAL_LINKS.map(([label, document]) => (
              <Anchor key={document} size="sm" href={legalDocumentUrl(document)} target="_blank" rel="noreferrer">
                {label}
              </Anchor>
            ))}
            <Anchor size="sm" href={RAVEN_WEBSITE} target="_blank" rel="noreferrer">
              Raven manual and downloads
            </Anchor>
          </Group>
        </Stack>
      </Modal>
    </>
  );
}
