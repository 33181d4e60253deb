import { Card, Group, Stack, Text, Title } from '@mantine/core';

import { BrandMark } from '../../components/BrandMark';
import { PRODUCT_NAME, PRODUCT_TAGLINE, PRODUCT_VERSION } from '../../lib/product';
import { HealthStatus } from './HealthStatus';

export function StartPage() {
  return (
    <Stack maw={640} mx="auto" mt="xl" gap="lg">
      <Group gap="md" wrap="nowrap">
        <BrandMark size={48} />
        <div>
          <Title order={1}>{PRODUCT_NAME}</Title>
          <Text c="dimmed">
            {PRODUCT_TAGLINE} · {PRODUCT_VERSION}
          </Text>
        </div>
      </Group>
      <Card withBorder padding="lg">
        <HealthStatus />
      </Card>
    </Stack>
  );
}
