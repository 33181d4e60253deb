// The calibration session a calibration panel reads, or the way to start one.
import { Anchor, Select, Text } from '@mantine/core';

import type { PanelProps } from './panelProps';

export function SessionField({
  sessions,
  calibrationId,
  chooseCalibration,
  startCalibration,
  startLabel,
  startTail,
}: Pick<PanelProps, 'sessions' | 'calibrationId' | 'chooseCalibration' | 'startCalibration'> & { startLabel: string; startTail: string }) {
  if (sessions.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        No calibration sessions found.{' '}
        <Anchor component="button" type="button" size="sm" onClick={startCalibration}>
          {startLabel}
        </Anchor>
        {startTail}
      </Text>
    );
  }
  return (
    <Select
      label="Calibration session"
      data={sessions}
      value={calibrationId && sessions.some((s) => s.value === calibrationId) ? calibrationId : null}
      placeholder={calibrationId ?? 'Select a session'}
      onChange={chooseCalibration}
    />
  );
}
