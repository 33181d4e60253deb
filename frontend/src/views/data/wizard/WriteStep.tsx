import { Alert, Badge, Checkbox, Group, List, Paper, Select, Stack, Text, Title } from '@mantine/core';
import { useEffect } from 'react';

import type { ContinuityReport, NormalizedDataset } from '../../../api/data';
import { useDated, useDateFormats } from '../../../components/charts/useDateFormats';
import { ContinuityView, SourceText } from './ContinuityView';
import { droppedLines, type GaugePlan, keptLines } from './gaugePlan';
import type { StepProps } from './steps';
import { expectedRole, mapGoesToWrite, needsGauge, seriesLine, sourceLine, stationLine, targetOf, writeLine, writeRows, type WriteState } from './wizardState';

export interface WritePlan {
  /** A forcing import: what the gauge reads after the write. */
  gauge: GaugePlan | null;
  /** The sentence the write would be refused with, as the server said before it. */
  planError: string | null;
  /** An observation import: files that already hold a series of this kind for the subbasin. */
  observedAlready: { subbasin: number; files: string[] } | null;
  /** What the data hold that the user is asked about first. */
  doubts: string[];
  /** The gauge whose name or place matches the station, offered first where there are several. */
  suggestedGauge?: string | null;
  /** Old data replaced by a file that covers less of the model's run, said with both periods. */
  shorterPeriod?: string | null;
}

export const needsConsent = (plan: WritePlan) =>
  Boolean(plan.gauge?.needsConsent || (plan.observedAlready && plan.observedAlready.files.length > 0) || plan.doubts.length > 0 || plan.shorterPeriod);

/** `onGauge` works the plan out again for the gauge the user picked. */
export function WriteStep({ state, dispatch, plan, onGauge }: StepProps & { plan: WritePlan; onGauge(gauge: string): void }) {
  const ask = needsConsent(plan);
  const dated = useDated();
  const station = stationLine(state.dataset);
  const gauges = state.writePlan?.gauge_names ?? [];
  const choosing = gauges.length > 1 && expectedRole(state) === 'forcing' && !mapGoesToWrite(state);
  const suggested = choosing && plan.suggestedGauge && gauges.includes(plan.suggestedGauge) ? plan.suggestedGauge : null;
  const gauge = state.mapping.gauge;
  useEffect(() => {
    if (!suggested || gauge) return;
    dispatch({ type: 'mapping', patch: { gauge: suggested } });
    onGauge(suggested);
  }, [suggested, gauge, dispatch, onGauge]);
  return (
    <Stack gap="md">
      <Title order={4}>Write Raven input</Title>
      {station && <Text size="sm" data-testid="write-station">{station}</Text>}
      {choosing && (
        <Select
          label="Gauge"
          description={`The model has ${gauges.length} gauges: choose the one these data are for.${
            suggested && gauge === suggested ? ` ${suggested} matches the station, so it is chosen first.` : ''
          }`}
          placeholder="Choose the gauge"
          data={gauges}
          value={state.mapping.gauge || null}
          allowDeselect={false}
          required
          onChange={(v) => {
            if (!v) return;
            dispatch({ type: 'mapping', patch: { gauge: v } });
            onGauge(v);
          }}
          data-testid="write-gauge"
        />
      )}
      {/* What asks the user's word comes first, so that it and its tick stay in view above the fold. */}
      {plan.planError && (
        <Alert color="red" variant="light" title="The write would be refused" data-testid="gauge-plan-error">
          {dated(plan.planError)}
        </Alert>
      )}
      {plan.shorterPeriod && !needsGauge(state) && (
        <Alert color="orange" variant="light" title="The new file covers less of the model's run" data-testid="write-shorter-period">
          {dated(plan.shorterPeriod)}
        </Alert>
      )}
      {plan.doubts.length > 0 && (
        <Alert color="yellow" variant="light" title="Check the temperatures first" data-testid="write-doubts">
          <List size="sm">
            {plan.doubts.map((d) => <List.Item key={d}>{dated(d)}</List.Item>)}
          </List>
        </Alert>
      )}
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
      <Text size="sm">
        This writes normalized CSV (when applicable), <code>.rvt</code> fragments, and updates the primary project RVT manifest.
      </Text>
      {state.continuity ? (
        <WriteSummary continuity={state.continuity} infill={state.infill} dataset={state.dataset} target={needsGauge(state) ? null : targetOf(state)} />
      ) : !mapGoesToWrite(state) && <ContinuityView continuity={null} />}
      {plan.gauge && !needsGauge(state) && <GaugeChangeView plan={plan.gauge} />}
    </Stack>
  );
}

function consentLabel(plan: WritePlan): string {
  if (plan.doubts.length > 0 && !plan.gauge?.needsConsent && !plan.observedAlready?.files.length && !plan.shorterPeriod) return 'Write these temperatures as they are';
  const replaced = [...new Set(plan.gauge?.change.dropped.map((d) => d.file) ?? [])];
  if (replaced.length > 0 || (plan.gauge?.unread.length ?? 0) > 0 || plan.shorterPeriod) {
    const what = replaced.length > 0 ? `the old data of ${replaced.join(' and ')}` : 'the old data';
    return `Replace ${what} with the new file and write`;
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
function WriteSummary({ continuity, infill, dataset, target }: { continuity: ContinuityReport; infill: Record<string, string>; dataset: NormalizedDataset | null; target: string | null }) {
  const rows = writeRows(continuity, infill);
  const formats = useDateFormats();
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
            <SourceText line={sourceLine(dataset?.series.find((s) => s.variable === r.variable), target)} />
            <Text size="xs" c="dimmed">{row.state === 'repaired' ? `Before the repair: ${seriesLine(r, formats)}. Filled by ${row.repair!.toLowerCase()}.` : seriesLine(r, formats)}</Text>
          </Paper>
        );
      })}
    </Stack>
  );
}

/** One list of the gauge's change, under its heading. */
function ChangeList({ title, items, testId, empty }: { title: string; items: string[]; testId: string; empty: string }) {
  return (
    <Stack gap={2} data-testid={testId}>
      <Text size="sm" fw={600}>{title}</Text>
      {items.length > 0 ? (
        <List size="sm" spacing={2}>
          {items.map((item) => <List.Item key={item}>{item}</List.Item>)}
        </List>
      ) : <Text size="sm" c="dimmed">{empty}</Text>}
    </Stack>
  );
}

/** What the gauge reads after the write, what stays of the old data and what is dropped, and what the model's methods are left with. */
function GaugeChangeView({ plan }: { plan: GaugePlan }) {
  const { change } = plan;
  const unmet = plan.needs.filter((n) => !n.suppliedAfter);
  return (
    <Paper withBorder p="sm" data-testid="gauge-plan">
      <Stack gap="xs">
        <Title order={5}>{change.added ? `The model has no gauge: gauge ${change.gauge} is added` : `What gauge ${change.gauge} reads after the write`}</Title>
        <ChangeList title="Read from the new file" testId="gauge-from-new" items={[`${change.from_new.join(', ')} from ${change.file}`]} empty="" />
        <ChangeList title="Stays in use from the old files" testId="gauge-kept" items={keptLines(change)} empty="Nothing: the new file brings every quantity the old data gave." />
        <ChangeList title="Dropped" testId="gauge-dropped" items={droppedLines(change)} empty="Nothing: the old data give no quantity the new file brings." />
        {plan.unread.length > 0 && (
          <Text size="sm" c="orange" data-testid="gauge-unread">
            {`${plan.unread.join(', ')} could not be read: ${plan.unread.length === 1 ? 'it stays' : 'they stay'} linked beside the new file, and Raven reads both where they give the same quantity.`}
          </Text>
        )}
        {unmet.map((n) => (
          <Text key={n.method} size="sm" c="red" data-testid="gauge-unmet">
            {`The model's ${n.method} reads ${n.variables.join(' or ')} from the gauge, and nothing would supply it: Raven would stop at the start of the next run. Import ${n.variables[0]} as well, or choose another method in the .rvi.`}
          </Text>
        ))}
        {plan.stationNote && (
          <Text size="sm" data-testid="gauge-station">
            {plan.stationNote}
          </Text>
        )}
      </Stack>
    </Paper>
  );
}
