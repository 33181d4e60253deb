import { Alert, Badge, Checkbox, Group, Paper, Stack, Table, Text, Title } from '@mantine/core';

import type { ContinuityReport } from '../../../api/data';
import { ContinuityView } from './ContinuityView';
import { type GaugePlan, type GaugeSource, variablesText } from './gaugePlan';
import type { StepProps } from './steps';
import { mapGoesToWrite, seriesLine, stationLine, writeLine, writeRows, type WriteState } from './wizardState';

export interface WritePlan {
  /** A forcing import: what the gauge reads before and after. */
  gauge: GaugePlan | null;
  /** An observation import: files that already hold a series of this kind for the subbasin. */
  observedAlready: { subbasin: number; files: string[] } | null;
}

export const needsConsent = (plan: WritePlan) => Boolean(plan.gauge?.needsConsent || (plan.observedAlready && plan.observedAlready.files.length > 0));

export function WriteStep({ state, dispatch, plan }: StepProps & { plan: WritePlan }) {
  const ask = needsConsent(plan);
  const station = stationLine(state.dataset);
  return (
    <Stack gap="md">
      {station && <Text size="sm" data-testid="write-station">{station}</Text>}
      <Text size="sm">
        This writes normalized CSV (when applicable), <code>.rvt</code> fragments, and updates the primary project RVT manifest.
      </Text>
      {state.continuity ? <WriteSummary continuity={state.continuity} infill={state.infill} /> : !mapGoesToWrite(state) && <ContinuityView continuity={null} />}
      {plan.gauge && <GaugeChange plan={plan.gauge} />}
      {plan.observedAlready && plan.observedAlready.files.length > 0 && (
        <Alert color="yellow" variant="light" title="This subbasin already has observations" data-testid="observed-already">
          {`Subbasin ${plan.observedAlready.subbasin} already has a series of this kind in ${plan.observedAlready.files.join(', ')}. The new one is linked beside it, and Raven reads both.`}
        </Alert>
      )}
      {ask && (
        <Checkbox
          data-testid="write-consent"
          checked={state.consent}
          onChange={(e) => dispatch({ type: 'consent', given: e.currentTarget.checked })}
          label={consentLabel(plan)}
        />
      )}
    </Stack>
  );
}

function consentLabel(plan: WritePlan): string {
  const unlinked = [...(plan.gauge?.unlinked ?? []), ...(plan.gauge?.uncertain ?? [])].filter((s) => s.linked).map((s) => s.label);
  const inline = plan.gauge?.unlinked.some((s) => !s.linked);
  if (unlinked.length > 0 || inline) {
    const what = [...unlinked, ...(inline ? ['the inline data block'] : [])].join(' and ');
    return `Replace ${what} in the gauge and write`;
  }
  if (plan.gauge?.needsConsent) return 'Write although a method of the model is left without its data';
  return 'Add the second series and write';
}

const STATE_BADGE: Record<WriteState, { label: string; color: string }> = {
  repaired: { label: 'Repaired', color: 'teal' },
  blocking: { label: 'Blocking', color: 'red' },
  gaps: { label: 'Gaps allowed', color: 'gray' },
  continuous: { label: 'Continuous', color: 'teal' },
};

/** The series as they will be written, the chosen repair applied. */
function WriteSummary({ continuity, infill }: { continuity: ContinuityReport; infill: Record<string, string> }) {
  const rows = writeRows(continuity, infill);
  return (
    <Stack gap="sm" data-testid="write-summary">
      <Group gap="xs">
        <Badge variant="light" color={continuity.role === 'forcing' ? 'blue' : 'teal'}>{continuity.role}</Badge>
        <Text size="sm">{writeLine(continuity, infill)}</Text>
      </Group>
      {continuity.series_reports.map((r, i) => {
        const row = rows[i]!;
        const badge = STATE_BADGE[row.state];
        return (
          <Paper key={r.variable} withBorder p="xs">
            <Group gap="xs">
              <Text size="sm" fw={600}>{r.variable}</Text>
              <Badge color={badge.color} variant="light" size="sm">{badge.label}</Badge>
            </Group>
            <Text size="xs" c="dimmed">{row.state === 'repaired' ? `Before the repair: ${seriesLine(r)}. Filled by ${row.repair!.toLowerCase()}.` : seriesLine(r)}</Text>
          </Paper>
        );
      })}
    </Stack>
  );
}

type Change = 'kept' | 'unlinked' | 'uncertain' | 'added';

const CHANGE_BADGE: Record<Change, { label: string; color: string }> = {
  kept: { label: 'Kept', color: 'gray' },
  unlinked: { label: 'Unlinked', color: 'red' },
  uncertain: { label: 'Unlinked if it supplies the same', color: 'orange' },
  added: { label: 'Linked', color: 'blue' },
};

// A narrow column wraps the longer labels instead of cutting them short.
const WRAPPING_BADGE = {
  root: { height: 'auto', paddingBlock: 2 },
  label: { whiteSpace: 'normal', overflow: 'visible', lineHeight: 1.3 },
} as const;

function SourceRow({ source, change }: { source: GaugeSource; change: Change }) {
  const badge = CHANGE_BADGE[change];
  return (
    <Table.Tr>
      <Table.Td><Text size="sm" ff={source.linked ? 'monospace' : undefined}>{source.label}</Text></Table.Td>
      <Table.Td><Text size="sm">{variablesText(source.variables)}</Text></Table.Td>
      <Table.Td>
        <Badge size="sm" variant="light" color={badge.color} styles={WRAPPING_BADGE}>{badge.label}</Badge>
      </Table.Td>
    </Table.Tr>
  );
}

/** What the gauge reads before and after the write, and what the model's methods are left with. */
function GaugeChange({ plan }: { plan: GaugePlan }) {
  const unmet = plan.needs.filter((n) => !n.suppliedAfter);
  return (
    <Paper withBorder p="sm" data-testid="gauge-plan">
      <Title order={5} mb={4}>{plan.gauge ? `What gauge ${plan.gauge} reads after the write` : 'The model has no gauge: one is added'}</Title>
      <Table fz="sm" withTableBorder>
        <Table.Thead>
          <Table.Tr>
            <Table.Th>File</Table.Th>
            <Table.Th>Variables</Table.Th>
            <Table.Th>Change</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {plan.before.map((s) => (
            <SourceRow key={s.label} source={s} change={plan.unlinked.includes(s) ? 'unlinked' : plan.uncertain.includes(s) ? 'uncertain' : 'kept'} />
          ))}
          <SourceRow source={plan.after[plan.after.length - 1]!} change="added" />
        </Table.Tbody>
      </Table>
      {plan.lost.length > 0 && (
        <Text size="sm" c="red" mt="xs" data-testid="gauge-lost">
          {`The gauge would no longer read ${plan.lost.join(', ')}: the unlinked file supplied it and the new one does not.`}
        </Text>
      )}
      {unmet.map((n) => (
        <Text key={n.method} size="sm" c="red" mt="xs" data-testid="gauge-unmet">
          {`The model's ${n.method} reads ${n.variables.join(' or ')} from the gauge, and nothing would supply it: Raven would stop at the start of the next run. Import ${n.variables[0]} as well, or choose another method in the .rvi.`}
        </Text>
      ))}
      {plan.stationNote && (
        <Text size="sm" mt="xs" data-testid="gauge-station">
          {plan.stationNote}
        </Text>
      )}
    </Paper>
  );
}
