// Setting up a sensitivity analysis: the method and objective, the observed target, the
// parameters to perturb and the low, nominal and high value of each.
import './sensitivity.css';

import { Alert, Anchor, Button, Group, Select, Text, TextInput } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { type ReactNode, useEffect, useMemo, useState } from 'react';

import { useCalibrationParameters } from '../../api/calibrationQueries';
import { gaugeLabel } from '../calibration/calibration';
import { useScoredPair } from '../calibration/scoredPair';
import { errorMessage } from '../../api/client';
import { ParameterPicker } from '../../components/ParameterPicker';
import { keyLabel, type ParameterRow, pickableRows, readParameterRows, significant, toggleKey, valueKindOf } from '../../components/parameterRows';
import { projectPath } from '../../lib/projectPages';
import { parameterUnit } from '../../lib/raven';
import { LauncherFooter } from '../calibration/LauncherFooter';
import { LauncherSection, RangeName } from '../calibration/LauncherSection';
import { RunLimitHint } from '../calibration/RunLimitHint';
import { SeedInput } from '../calibration/SeedInput';
import { seedError } from '../calibration/runSlots';
import type { LauncherFormProps } from '../calibration/launcherForm';
import { useSensitivityJob } from '../workspace/SensitivityJobProvider';
import {
  checkRun,
  DEFAULT_SENSITIVITY_FORM,
  drawsSamples,
  estimateRuns,
  fewestHint,
  firstPick,
  leftOutText,
  jobSummary,
  type MethodId,
  METHODS,
  methodOf,
  OBJECTIVES,
  rangeFieldId,
  type RangeText,
  sensitivityRequest,
  type SensitivityForm,
  suggestedRanges,
  suggestionsFor,
} from './sensitivity';

const NO_TARGET = 'Sensitivity scores model runs against observations. Add RVT :ObservationData, observed project files, or observed columns in model output.';

interface Picked {
  keys: string[];
  ranges: Record<string, RangeText>;
}

export function SensitivityLauncher({ projectId, onDone, onPicks }: LauncherFormProps) {
  const { job, start } = useSensitivityJob();
  const { pairsQuery, pairs, several, pair, observed, choose } = useScoredPair(projectId);
  const parametersQuery = useCalibrationParameters(projectId);
  const [form, setForm] = useState<SensitivityForm>(DEFAULT_SENSITIVITY_FORM);
  const [picked, setPicked] = useState<Picked | null>(null);
  const [runError, setRunError] = useState<string | null>(null);
  const set = (changes: Partial<SensitivityForm>) => setForm((f) => ({ ...f, ...changes }));
  const picksMade = picked !== null || form !== DEFAULT_SENSITIVITY_FORM;
  useEffect(() => onPicks?.(picksMade), [onPicks, picksMade]);

  const checking = pairsQuery.isLoading || observed.isLoading;
  const available = Boolean(pair) && observed.data?.available === true;
  const warning = checking || available
    ? null
    : pairsQuery.isError
      ? errorMessage(pairsQuery.error)
      : observed.isError
        ? errorMessage(observed.error)
        : observed.data?.message
          ? observed.data.message
          : pairsQuery.isSuccess && !pair && pairs.message
            ? pairs.message
            : NO_TARGET;

  const rows = useMemo(() => readParameterRows(parametersQuery.data), [parametersQuery.data]);
  // The last analysis's parameters without any effect are left out of the first pick.
  const earlier = job?.status === 'completed' ? job.results : undefined;
  const first = useMemo(() => firstPick(parametersQuery.data, 4, earlier), [parametersQuery.data, earlier]);
  const initial = useMemo<Picked>(() => ({ keys: first.keys, ranges: suggestedRanges(rows) }), [first, rows]);
  const leftOut = picked === null ? leftOutText(first.leftOut, earlier) : null;
  const { keys, ranges } = picked ?? initial;
  const change = (next: (p: Picked) => Picked) => {
    setRunError(null);
    setPicked((p) => next(p ?? initial));
  };
  const fresh = useMemo(() => suggestedRanges(rows), [rows]);
  const toggle = (key: string) =>
    change((p) => ({ keys: toggleKey(p.keys, key), ranges: { ...p.ranges, ...(fresh[key] ? { [key]: fresh[key] } : {}) } }));
  const setRange = (key: string, changes: Partial<RangeText>) =>
    change((p) => ({ ...p, ranges: { ...p.ranges, [key]: { ...(p.ranges[key] ?? { min: '', max: '', nominal: '' }), ...changes } } }));
  const resetRanges = () => change((p) => ({ ...p, ranges: { ...p.ranges, ...Object.fromEntries(p.keys.filter((k) => fresh[k]).map((k) => [k, fresh[k]!])) } }));

  const method = methodOf(form.method);
  const running = job?.status === 'running';
  const estimate = estimateRuns(form, keys.length);
  const tooFew = fewestHint(form.method, keys.length);
  const loaded = parametersQuery.isSuccess && rows.length > 0;
  // The ranges are checked as they are typed, as the calibration launcher checks its bounds:
  // the button stays disabled and the first problem stands beside it, a click away from its field.
  const checked = checkRun(
    form.method,
    keys,
    ranges,
    (key) => valueKindOf(rows, key),
    (key) => rows.find((r) => r.name === key.split('::')[0])?.ravenMax ?? null,
  );
  const invalid = 'error' in checked ? checked : null;
  const badSeed = drawsSamples(form.method) ? seedError(form.seed) : null;
  const ready = !running && available && !tooFew && loaded && !invalid && !badSeed;
  const showField = () => {
    if (!invalid?.field) return;
    const input = document.getElementById(rangeFieldId(invalid.field));
    input?.scrollIntoView({ block: 'center' });
    input?.focus();
  };
  const hint: ReactNode = running
    ? 'An analysis is already running. Its results open in Sensitivity.'
    : !available
      ? 'Add an observed/simulated target pair before running sensitivity.'
      : tooFew
        ? tooFew
        : invalid && loaded
          ? (
              <Anchor component="button" type="button" size="xs" c="red" onClick={showField} data-testid="sensitivity-range-error">
                {invalid.error}
              </Anchor>
            )
          : badSeed
            ? badSeed
            : `About ${estimate} Raven evaluations with the current settings.`;

  const run = () => {
    if ('error' in checked) {
      setRunError(checked.error);
      showField();
      return;
    }
    setRunError(null);
    void start(sensitivityRequest({ projectId, form, parsed: checked.parsed, pair }), {
      summary: jobSummary(form.method, form.objective, keys.length),
      estimatedRuns: estimate,
    });
    onDone(projectPath(projectId, '/sensitivity'));
  };

  const scored = pair ? (gaugeLabel(pair) ?? (pair.label || pair.pair_id)) : undefined;
  const setupDescription = checking
    ? 'Checking observations…'
    : scored
      ? `Re-runs Raven while perturbing parameters, scored against ${scored}.`
      : 'Re-runs Raven while perturbing parameters, scored against observations.';

  return (
    <div data-testid="sensitivity-launcher">
      {warning && (
        <Alert color="yellow" icon={<IconAlertTriangle size={16} />} mb="md" data-testid="sensitivity-target-warning">
          {warning}
        </Alert>
      )}
      <fieldset className="sensitivity-fieldset" disabled={running}>
        <LauncherSection title="Setup" description={setupDescription}>
          <div className="launcher-fields">
            {several && (
              <Select
                label="Target"
                description={`The gauge the objective scores: ${form.objective} at ${scored}.`}
                value={pair?.pair_id ?? null}
                allowDeselect={false}
                onChange={(v) => v && choose(v)}
                data={pairs.pairs.map((p) => ({
                  value: p.pair_id,
                  label: `${p.label || p.pair_id}${p.available === true ? '' : ' (unavailable)'}`,
                  disabled: p.available !== true,
                }))}
              />
            )}
            <Select
              label="Method"
              description={method.description}
              value={form.method}
              allowDeselect={false}
              data={METHODS.map((m) => ({ value: m.id, label: m.label }))}
              onChange={(v) => v && set({ method: v as MethodId })}
            />
            <Select label="Objective" description="Score compared across runs." value={form.objective} allowDeselect={false} data={[...OBJECTIVES]} onChange={(v) => v && set({ objective: v })} />
            <MethodFields form={form} set={set} />
          </div>
        </LauncherSection>
        <LauncherSection
          title="Parameters"
          description={
            parametersQuery.isLoading ? 'Loading parameters…' : keys.length > 0 ? `${keys.length} selected. Ranges start from the model\u2019s suggested values.` : 'Pick the parameters to perturb.'
          }
          actions={
            loaded && (
              <Group gap={4} wrap="nowrap">
                <Button size="compact-xs" variant="subtle" onClick={() => change((p) => ({ ...p, keys: pickableRows(rows).map((r) => r.name) }))}>
                  Select all
                </Button>
                <Button size="compact-xs" variant="subtle" onClick={() => change((p) => ({ ...p, keys: [] }))}>
                  Clear
                </Button>
                <Button size="compact-xs" variant="subtle" onClick={resetRanges}>
                  Reset to suggested
                </Button>
              </Group>
            )
          }
        >
          {parametersQuery.isError ? (
            <Text size="sm" c="red">
              {errorMessage(parametersQuery.error) || 'Failed to load project parameters.'}
            </Text>
          ) : (
            !parametersQuery.isLoading && (
              <>
                {leftOut && (
                  <Text size="xs" c="dimmed" mb="xs" data-testid="sensitivity-left-out">
                    {leftOut}
                  </Text>
                )}
                <ParameterPicker rows={rows} selected={keys} onToggle={toggle} />
              </>
            )
          )}
        </LauncherSection>
        {keys.length > 0 && (
          <LauncherSection title="Ranges" description="Low, nominal and high value for each parameter.">
            <div className="launcher-ranges" data-testid="sensitivity-ranges">
              {keys.map((key) => (
                <RangeRow
                  key={key}
                  name={key}
                  range={ranges[key]}
                  rows={rows}
                  invalid={invalid?.field?.key === key ? invalid.field.part : undefined}
                  onChange={(changes) => setRange(key, changes)}
                />
              ))}
            </div>
          </LauncherSection>
        )}
      </fieldset>
      {runError && (
        <Alert color="red" mt="md" data-testid="sensitivity-run-error">
          {runError}
        </Alert>
      )}
      <LauncherFooter
        hint={
          <>
            {hint}
            <RunLimitHint />
          </>
        }
      >
        <Button onClick={run} disabled={!ready} loading={running}>
          {running ? 'Running…' : 'Run analysis'}
        </Button>
      </LauncherFooter>
    </div>
  );
}

function MethodFields({ form, set }: { form: SensitivityForm; set(changes: Partial<SensitivityForm>): void }) {
  if (form.method === 'morris') {
    return (
      <>
        <TextInput label="Trajectories" description="Random paths through parameter space." type="number" min={2} max={50} value={form.trajectories} onChange={(e) => set({ trajectories: e.currentTarget.value })} />
        <TextInput label="Grid levels" description="Steps each parameter range is divided into." type="number" min={2} value={form.levels} onChange={(e) => set({ levels: e.currentTarget.value })} />
        <SeedField form={form} set={set} />
      </>
    );
  }
  if (form.method === 'sobol') {
    return (
      <>
        <TextInput label="Base samples" description="Total runs \u2248 N \u00d7 (d + 2)." type="number" min={4} max={64} value={form.baseSamples} onChange={(e) => set({ baseSamples: e.currentTarget.value })} />
        <SeedField form={form} set={set} />
      </>
    );
  }
  return (
    <>
      <Select
        label="Swing"
        description="How far each parameter moves from nominal."
        value={form.swingMode}
        allowDeselect={false}
        data={[
          { value: 'bounds', label: 'Full bounds' },
          { value: 'percent', label: 'Percent of nominal' },
        ]}
        onChange={(v) => v && set({ swingMode: v as SensitivityForm['swingMode'] })}
      />
      {form.swingMode === 'percent' && (
        <TextInput label="Swing percent" description="Clipped to each parameter\u2019s min and max." type="number" value={form.swingPercent} onChange={(e) => set({ swingPercent: e.currentTarget.value })} />
      )}
    </>
  );
}

function SeedField({ form, set }: { form: SensitivityForm; set(changes: Partial<SensitivityForm>): void }) {
  return (
    <SeedInput
      description="Same seed and settings: the same samples and indices, at any run limit. Empty draws one; the result shows it."
      value={form.seed}
      onChange={(seed) => set({ seed })}
      testId="sensitivity-seed"
    />
  );
}

function RangeRow({
  name,
  range,
  rows,
  invalid,
  onChange,
}: {
  name: string;
  range: RangeText | undefined;
  rows: readonly ParameterRow[];
  /** The field the first failing check points at. */
  invalid: keyof RangeText | undefined;
  onChange(changes: Partial<RangeText>): void;
}) {
  const label = keyLabel(name);
  const hint = suggestionsFor(rows, name);
  const unit = parameterUnit(name);
  const field = (part: keyof RangeText, title: string) => (
    <TextInput
      id={rangeFieldId({ key: name, part })}
      size="xs"
      aria-label={`${label} ${title}`}
      aria-invalid={invalid === part || undefined}
      error={invalid === part}
      placeholder={title}
      value={range?.[part] ?? ''}
      onChange={(e) => onChange({ [part]: e.currentTarget.value })}
    />
  );
  return (
    <>
      <RangeName label={label} note={[unit, hint ? `Suggested ${significant(hint.min, 4)} \u2013 ${significant(hint.max, 4)}` : ''].filter(Boolean).join(' · ')} />
      {field('min', 'Min')}
      {field('nominal', 'Nominal')}
      {field('max', 'Max')}
    </>
  );
}
