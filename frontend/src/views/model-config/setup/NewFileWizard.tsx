// The dialogs that create a file: by name, or from a starter template in three steps.
import { Button, Group, Modal, Progress, Stack, Text, Textarea, TextInput, UnstyledButton } from '@mantine/core';
import { useState } from 'react';

import { errorMessage } from '../../../api/client';
import { modelsApi } from '../../../api/models';
import { useNotify } from '../../../app/contexts/notify';
import { useModelPage } from '../useModelPage';
import { type Starter, STARTER_GROUPS, STARTERS, starterContent } from '../workflow/starters';

const STEPS = [
  ['Select', 'Choose a starter template for a Raven input file.'],
  ['Customize', 'Adjust the filename and content before saving.'],
  ['Create', 'Review details, then create the file in your project.'],
] as const;

export function NewFileWizard({ projectId, opened, onClose, onCreated }: { projectId: string; opened: boolean; onClose(): void; onCreated(name: string): void }) {
  const notify = useNotify();
  const { workspace, calendar } = useModelPage(projectId);
  const [step, setStep] = useState(0);
  const [starter, setStarter] = useState<Starter | null>(null);
  const [name, setName] = useState('');
  const [content, setContent] = useState('');
  const pick = (s: Starter) => {
    setStarter(s);
    setName(s.filename);
    setContent(starterContent(s.filename, calendar));
    setStep(1);
  };
  const close = () => {
    setStep(0);
    setStarter(null);
    onClose();
  };
  const create = async () => {
    try {
      await modelsApi.saveFile(projectId, name.trim(), content);
      await workspace.refreshFiles();
      close();
      onCreated(name.trim());
    } catch (error) {
      notify.error('Failed to create file from template', errorMessage(error));
    }
  };
  return (
    <Modal opened={opened} onClose={close} title="New Raven input file" size="lg">
      <Progress value={[33, 66, 100][step]!} mb="xs" />
      <Text size="sm" fw={600}>{STEPS[step]![0]}</Text>
      <Text size="xs" c="dimmed" mb="sm">{STEPS[step]![1]}</Text>
      {step === 0 && (
        <Stack gap="sm">
          {STARTER_GROUPS.map((g) => (
            <Stack key={g.category} gap={4}>
              <Text size="sm" fw={600}>{g.label}</Text>
              <Text size="xs" c="dimmed">{g.description}</Text>
              {STARTERS.filter((s) => s.category === g.category).map((s) => (
                <UnstyledButton key={s.key} onClick={() => pick(s)} p={6} style={{ border: '1px solid var(--border)', borderRadius: 6 }}>
                  <Text size="sm">{s.displayName}</Text>
                  <Text size="xs" c="dimmed">{s.description} · {s.filename}</Text>
                </UnstyledButton>
              ))}
            </Stack>
          ))}
        </Stack>
      )}
      {step === 1 && (
        <Stack gap="sm">
          <Text size="sm">Selected template: {starter?.displayName}</Text>
          <TextInput label="Filename" value={name} onChange={(e) => setName(e.currentTarget.value)} />
          <Textarea label="File content" description="You can edit now or later in the model editor." autosize minRows={8} maxRows={16} value={content} onChange={(e) => setContent(e.currentTarget.value)} styles={{ input: { fontFamily: 'monospace' } }} />
        </Stack>
      )}
      {step === 2 && (
        <Stack gap={4}>
          <Text size="sm" fw={600}>Ready to create</Text>
          <Text size="sm">Review the details below, then add this file to your project.</Text>
          <Text size="sm">File: {name}</Text>
          <Text size="sm">Template: {starter?.displayName}</Text>
        </Stack>
      )}
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={close}>Cancel</Button>
        {step === 0 && <Button variant="subtle" onClick={() => pick(STARTERS[0]!)}>Skip wizard</Button>}
        {step > 0 && <Button variant="default" onClick={() => setStep(step - 1)}>Back</Button>}
        {step === 1 && <Button onClick={() => setStep(2)} disabled={!name.trim() || !content}>Next</Button>}
        {step === 2 && <Button onClick={() => void create()} disabled={!name.trim() || !content}>Create file</Button>}
      </Group>
    </Modal>
  );
}

export function NewFileDialog({ projectId, opened, onClose, onCreated }: { projectId: string; opened: boolean; onClose(): void; onCreated(name: string): void }) {
  const notify = useNotify();
  const { workspace, calendar } = useModelPage(projectId);
  const [name, setName] = useState('');
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    try {
      await modelsApi.saveFile(projectId, trimmed, starterContent(trimmed, calendar));
      await workspace.refreshFiles();
      setName('');
      onClose();
      onCreated(trimmed);
    } catch (error) {
      notify.error('Failed to create file', errorMessage(error));
    }
  };
  return (
    <Modal opened={opened} onClose={onClose} title="Create new file">
      <TextInput label="Filename" required placeholder="model.rvi" description="Core setup uses `.rvi`, `.rvp`, `.rvh`, and `.rvt`. Other Raven files can also be added by name." value={name} onChange={(e) => setName(e.currentTarget.value)} />
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={onClose}>Cancel</Button>
        <Button onClick={() => void create()} disabled={!name.trim()}>Create</Button>
      </Group>
    </Modal>
  );
}
