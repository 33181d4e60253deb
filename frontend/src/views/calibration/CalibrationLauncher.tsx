// Setting up a calibration: the observed target, the objective, the search method and its
// settings, and the parameters with their bounds.
import { ActionIcon, Alert, Button, NumberInput, Select, Text, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { IconAlertTriangle, IconX } from '@tabler/icons-react';
import { useEffect, useMemo, useState } from 'react';

import { calibrationApi, type ObservedDataSummary } from '../../api/calibration';
import { calibrationKeys, useCalibrationParameters } from '../../api/calibrationQueries';
import { useOptionalProjectRun } from '../../runs/ProjectRunProvider';
import { useScoredPair } from './scoredPair';
import { errorMessage } from '../../api/client';
import { useSettingsSnapshot } from '../../api/queries';
import { useNotify } from '../../app/contexts/notify';
import { ParameterPicker } from '../../components/ParameterPicker';
import { keyLabel, type ParameterRow, rangeOutsideKind, readParameterRows, toggleKey, valueKindOf } from '../../components/parameterRows';
import { methodLabel, projectPath } from '../../lib/projectPages';
import { parameterUnit } from '../../lib/raven';
import { STORAGE_KEYS, writeText } from '../../lib/storage';
import {
  automaticPopulation,
  automaticSwarm,
  blockedHint,
  DEFAULT_FORM,
  gaugeLabel,
  isOstrich,
  type LauncherForm,
  type ParameterEntry,
  parseNumber,
  readyHint,
  startRequest,
  TRANSFORMS,
  validationError,
} from './calibration';
import { LauncherFooter } from './LauncherFooter';
import { LauncherSection, RangeName } from './LauncherSection';
import { RunLimitHint } from './RunLimitHint';
import { SeedInput } from './SeedInput';
import type { LauncherFormProps } from './launcherForm';

const OBJECTIVES = [
  { value: 'NSE', label: 'NSE' },
  { value: 'KGE', label: 'KGE' },
  { value: 'RMSE', label: 'RMSE' },
  { value: 'PBIAS', label: 'PBIAS (smallest bias)' },
  { value: 'multi', label: 'Multi (NSE + KGE)' },
];

const NO_TARGET = 'No observed/simulated pair found. Add RVT :ObservationData, observed project files, or observed columns in model output.';

function newEntry(key: string, rows: readonly ParameterRow[]): ParameterEntry {
  const at = key.indexOf('::');
  const row = rows.find((r) => r.name === (at < 0 ? key : key.slice(0, at)));
  const source = at < 0 ? row : row?.classes.find((c) => c.className === key.slice(at + 2));
  const current = source?.currentValue ?? null;
  return {
    name: key,
    minValue: source?.suggestedMin ?? current ?? 0,
    maxValue: source?.suggestedMax ?? current ?? 1,
    defaultValue: current,
    transform: '',
  };
}

/** A bound that is no number, a minimum not below its maximum, or a range outside the parameter's kind, the way the server words it. */
function boundsError(entries: readonly ParameterEntry[], rows: readonly ParameterRow[]): string | null {
  const bad = entries.find((e) => !Number.isFinite(e.minValue) || !Number.isFinite(e.maxValue) || e.minValue >= e.maxValue);
  if (bad) return `${keyLabel(bad.name)}: minimum must be below maximum`;
  for (const e of entries) {
    const refusal = rangeOutsideKind(e.name, valueKindOf(rows, e.name), e.minValue, e.maxValue);
    if (refusal) return refusal;
  }
  return null;
}

export function CalibrationLauncher({ projectId, onDone, onPicks }: LauncherFormProps) {
  const notify = useNotify();
  const client = useQueryClient();
  const settings = useSettingsSnapshot();
  const { pairsQuery, pairs, several, pair, observed, choose } = useScoredPair(projectId);
  const run = useOptionalProjectRun();
  const parametersQuery = useCalibrationParameters(projectId);
  const [form, setForm] = useState<LauncherForm>(DEFAULT_FORM);
  const [objective, setObjective] = useState('NSE');
  const [entries, setEntries] = useState<ParameterEntry[]>([]);
  const [starting, setStarting] = useState(false);
  const picksMade = entries.length > 0 || form !== DEFAULT_FORM || objective !== 'NSE';
  useEffect(() => onPicks?.(picksMade), [onPicks, picksMade]);

  const summary: ObservedDataSummary | undefined = pairsQuery.isSuccess && !pair ? { available: false, count: 0, message: pairs.message ?? 'No calibration pairs found.' } : observed.data;
  const rows = useMemo(() => readParameterRows(parametersQuery.data), [parametersQuery.data]);
  const ostrichAvailable = settings.data?.ostrich?.available === true;
  const algorithm = form.algorithm;
  const ostrich = isOstrich(algorithm);
  const set = (changes: Partial<LauncherForm>) => setForm((f) => ({ ...f, ...changes }));

  const toggle = (key: string) => {
    setEntries((current) => {
      const keys = toggleKey(
        current.map((e) => e.name),
        key,
      );
      return keys.map((k) => current.find((e) => e.name === k) ?? newEntry(k, rows));
    });
  };
  const updateEntry = (name: string, changes: Partial<ParameterEntry>) => setEntries((list) => list.map((e) => (e.name === name ? { ...e, ...changes } : e)));

  const pairUsable = Boolean(pair) && summary?.available === true;
  const validation = validationError(form, entries, ostrichAvailable) ?? boundsError(entries, rows);
  const ready = entries.length > 0 && pairUsable && validation === null;
  const label = methodLabel(algorithm);
  const hint = ready ? readyHint(entries.length, label, form.iterations) : blockedHint({ count: entries.length, pairUsable, validation });

  const warning = pairsQuery.isError
    ? errorMessage(pairsQuery.error)
    : observed.isError
      ? errorMessage(observed.error)
      : summary && !summary.available
        ? (summary.message ?? NO_TARGET)
        : null;

  const pairDescription = pairsQuery.isLoading
    ? 'Discovering pairs…'
    : observed.isLoading
      ? 'Checking target…'
      : several && pair
        ? `Calibration scores ${objective} at ${gaugeLabel(pair) ?? pair.label}; pick another gauge to score it instead.`
        : summary?.available
          ? `${summary.count} observed values${summary.simulated_label ? ` vs ${summary.simulated_label}` : ''}`
          : warning
            ? 'No pair to score yet (see above).'
            : (summary?.message ?? pairs.message ?? 'Select a pair with observed data.');

  const algorithmDescription = ostrich
    ? 'Ostrich chooses each parameter set; Tolvane runs Raven and scores it.'
    : ostrichAvailable
      ? 'Built-in searches run Raven directly. The Ostrich searches use your installed Ostrich.'
      : 'Built-in search that runs Raven directly. Install Ostrich to add its searches (Settings \u2192 Ostrich).';
  const iterations = parseNumber(form.iterations) ?? 0;
  const iterationsDescription =
    algorithm === 'OSTRICH-SCE' && iterations < 100
      ? 'Model runs the search may use. SCE-UA plans at least 100, so fewer stops it early.'
      : 'Model runs the search may use.';
  const swarm = automaticSwarm(iterations);
  const population = automaticPopulation(entries.length);

  const start = async () => {
    setStarting(true);
    try {
      const answer = await calibrationApi.start(startRequest({ projectId, entries, objective, form, pair }));
      const id = answer.calibration_id ?? answer.id ?? '';
      writeText(STORAGE_KEYS.calibrationSelection(projectId), id, 'session');
      void client.invalidateQueries({ queryKey: calibrationKeys.sessions(projectId) });
      notify.success('Calibration started', 'Follow its progress in Calibration.', 'calibration_update');
      onDone(`${projectPath(projectId, '/calibration')}?session=${encodeURIComponent(id)}`);
    } catch (error) {
      notify.error('Failed to start calibration', errorMessage(error));
    } finally {
      setStarting(false);
    }
  };

  const ostrichGroup = ostrichAvailable ? 'Ostrich' : 'Ostrich (not installed)';
  return (
    <div data-testid="calibration-launcher">
      {warning && (
        <Alert color="yellow" icon={<IconAlertTriangle size={16} />} mb="md" data-testid="calibration-target-warning">
          {warning}
          {pairs.needs_run && run && (
            <Button
              size="xs"
              mt="xs"
              display="block"
              onClick={() => {
                void run.startRun();
                onDone(projectPath(projectId, '/run'));
              }}
            >
              Run the model
            </Button>
          )}
        </Alert>
      )}
      <LauncherSection title="Target" description="What the calibration scores against, and how it searches.">
        <div className="launcher-fields">
          <Select
            label="Calibration pair"
            description={pairDescription}
            // A whole row: the pair's name is long and is the one field not to be cut.
            style={{ gridColumn: '1 / -1' }}
            value={pair?.pair_id ?? null}
            data={pairs.pairs.map((p) => ({
              value: p.pair_id,
              label: `${p.label} (${p.observation_type ?? ''})`,
              disabled: p.available !== true,
            }))}
            onChange={(v) => v && choose(v)}
            allowDeselect={false}
            placeholder="No pairs"
          />
          <Select label="Objective" description="Score the search improves each run." data={OBJECTIVES} value={objective} allowDeselect={false} onChange={(v) => v && setObjective(v)} />
          <Select
            label="Algorithm"
            description={algorithmDescription}
            value={algorithm}
            allowDeselect={false}
            onChange={(v) => v && set({ algorithm: v })}
            data={[
              {
                group: 'Built in',
                items: [
                  { value: 'DDS', label: 'DDS' },
                  { value: 'GA', label: 'GA' },
                ],
              },
              {
                group: ostrichGroup,
                items: ['OSTRICH-DDS', 'OSTRICH-SCE', 'OSTRICH-PSO'].map((value) => ({ value, label: methodLabel(value), disabled: !ostrichAvailable })),
              },
            ]}
          />
          <TextInput label="Iterations" description={iterationsDescription} type="number" step={100} min={2} max={2000} value={form.iterations} onChange={(e) => set({ iterations: e.currentTarget.value })} />
          {(algorithm === 'DDS' || algorithm === 'OSTRICH-DDS') && (
            <TextInput label="Perturbation (r)" description="Neighbourhood size for DDS, 0.01 to 1." type="number" step={0.05} value={form.r} onChange={(e) => set({ r: e.currentTarget.value })} />
          )}
          {algorithm === 'OSTRICH-SCE' && (
            <TextInput
              label="Complexes"
              description="Groups of parameter sets that evolve separately, 1 to 20. Empty lets Ostrich choose from the number of parameters."
              placeholder="Automatic"
              type="number"
              value={form.complexes}
              onChange={(e) => set({ complexes: e.currentTarget.value })}
            />
          )}
          {algorithm === 'OSTRICH-PSO' && (
            <TextInput
              label="Swarm size"
              description={`Parameter sets moved together each generation, 4 to 200. Empty uses a fifth of the runs, up to 20 (${swarm}).`}
              placeholder={`Automatic (${swarm})`}
              type="number"
              value={form.swarmSize}
              onChange={(e) => set({ swarmSize: e.currentTarget.value })}
            />
          )}
          {algorithm === 'GA' && (
            <>
              <TextInput
                label="Population"
                description={`Parameter sets kept, 4 to 200. Empty sizes it from the parameters (${population}).`}
                placeholder={`Automatic (${population})`}
                type="number"
                value={form.population}
                onChange={(e) => set({ population: e.currentTarget.value })}
              />
              <TextInput label="Crossover" description="Chance that a new set is bred from two parents rather than copied from one." type="number" step={0.05} value={form.crossover} onChange={(e) => set({ crossover: e.currentTarget.value })} />
              <TextInput label="Mutation" description="Chance that each parameter of a new set is perturbed." type="number" step={0.05} value={form.mutation} onChange={(e) => set({ mutation: e.currentTarget.value })} />
            </>
          )}
          {!ostrich && (
            <SeedInput
              description="Same seed, same settings and run limit: the same trials. Empty draws one; the calibration shows it."
              value={form.seed}
              onChange={(seed) => set({ seed })}
              testId="calibration-seed"
            />
          )}
        </div>
      </LauncherSection>
      <LauncherSection
        title="Parameters"
        description={parametersQuery.isLoading ? 'Loading project parameters…' : entries.length > 0 ? `${entries.length} selected to tune.` : 'Pick the parameters the search may change.'}
      >
        {parametersQuery.isError ? (
          <Text size="sm" c="red">
            {errorMessage(parametersQuery.error)}
          </Text>
        ) : (
          !parametersQuery.isLoading && <ParameterPicker rows={rows} selected={entries.map((e) => e.name)} onToggle={toggle} />
        )}
      </LauncherSection>
      {entries.length > 0 && (
        <LauncherSection title="Bounds" description="Range each parameter may move within, and an optional transform.">
          <div className="launcher-ranges launcher-bounds" data-testid="calibration-bounds">
            {entries.map((e) => (
              <BoundRow key={e.name} entry={e} ostrich={ostrich} onChange={(changes) => updateEntry(e.name, changes)} onRemove={() => toggle(e.name)} />
            ))}
          </div>
        </LauncherSection>
      )}
      <LauncherFooter
        hint={
          <>
            {hint}
            {!ostrich && <RunLimitHint />}
          </>
        }
      >
        <Button onClick={() => void start()} disabled={!ready || starting} loading={starting}>
          {starting ? 'Starting…' : 'Start calibration'}
        </Button>
      </LauncherFooter>
    </div>
  );
}

function BoundRow({ entry, ostrich, onChange, onRemove }: { entry: ParameterEntry; ostrich: boolean; onChange(changes: Partial<ParameterEntry>): void; onRemove(): void }) {
  const label = keyLabel(entry.name);
  const asNumber = (v: string | number) => (typeof v === 'number' ? v : Number.NaN);
  return (
    <>
      <RangeName label={label} note={parameterUnit(entry.name)} noteTestId="parameter-unit" />
      <NumberInput size="xs" aria-label={`${label} Min`} placeholder="Min" value={Number.isFinite(entry.minValue) ? entry.minValue : ''} onChange={(v) => onChange({ minValue: asNumber(v) })} hideControls />
      <NumberInput size="xs" aria-label={`${label} Max`} placeholder="Max" value={Number.isFinite(entry.maxValue) ? entry.maxValue : ''} onChange={(v) => onChange({ maxValue: asNumber(v) })} hideControls />
      <Select
        size="xs"
        aria-label={`${label} transform`}
        value={entry.transform || 'none'}
        allowDeselect={false}
        data={TRANSFORMS.map((t) => ({ value: t.value || 'none', label: t.label, disabled: ostrich && t.value !== '' && t.value !== 'log' }))}
        onChange={(v) => onChange({ transform: (v === 'none' || !v ? '' : v) as ParameterEntry['transform'] })}
      />
      <ActionIcon variant="subtle" color="gray" aria-label={`Remove ${label}`} onClick={onRemove}>
        <IconX size={14} />
      </ActionIcon>
    </>
  );
}
