import { Group, Text } from '@mantine/core';
import { Link } from 'react-router';

import { BrandMark } from '../components/BrandMark';
import { PRODUCT_NAME } from '../lib/product';
import { WindowControls } from './WindowControls';

/** The top bar; inside the desktop window it is also the drag region. */
export function TitleBar() {
  return (
    <Group data-drag-region h="100%" px="sm" justify="space-between" wrap="nowrap">
      <Group gap="xs" wrap="nowrap">
        <Link to="/" aria-label={`${PRODUCT_NAME} home`}>
          <BrandMark />
        </Link>
        <Text fw={600}>{PRODUCT_NAME}</Text>
      </Group>
      <WindowControls />
    </Group>
  );
}
