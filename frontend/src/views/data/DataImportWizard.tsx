import { Button, Group, Modal, Stepper, Text } from '@mantine/core';

const STEPS = ['Source', 'Identify', 'Map', 'Quality', 'Repair', 'Write', 'Review'];

/** The data import wizard's frame; its steps are filled by the data import views. */
export function DataImportWizard({ opened, onClose }: { opened: boolean; onClose(): void; onImported(): void }) {
  return (
    <Modal opened={opened} onClose={onClose} title="Data import wizard" size="xl" centered>
      <Stepper active={0} size="xs">
        {STEPS.map((step) => (
          <Stepper.Step key={step} label={step} />
        ))}
      </Stepper>
      <Text size="sm" c="dimmed" mt="lg">
        Importing forcing and observed data is being built.
      </Text>
      <Group justify="flex-end" mt="lg">
        <Button variant="default" onClick={onClose}>
          Close
        </Button>
      </Group>
    </Modal>
  );
}
