// The scenario builder: one dialog to create a scenario of any type or edit a stored one,
// check it, save it with its replacement files, or save it and apply it to the project.
import { Alert, Button, Group, Loader, Modal, Select, Stack, Text, Textarea, TextInput } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { type FormEvent, type MutableRefObject, useEffect, useMemo, useRef, useState } from 'react';

import { useCalibrationParameters, useCalibrationSessions } from '../../api/calibrationQueries';
import { errorMessage } from '../../api/client';
import { refreshAfterApply, refreshScenarios, type Scenario, useModelInputs } from '../../api/scenarioQueries';
import { scenariosApi } from '../../api/scenarios';
import type { ScenarioApplied } from '../../api/types';
import { useConfirm } from '../../app/contexts/ConfirmDialogProvider';
import { useNotify } from '../../app/contexts/notify';
import { useDated } from '../../components/charts/useDateFormats';
import { pickableRows, readParameterRows } from '../../components/parameterRows';
import { isRecord } from '../../lib/storage';
import {
  type BuilderForm,
  buildParameters,
  calibrationChoices,
  FALLBACK_PARAMETERS,
  formChanged,
  formFromScenario,
  formProblems,
  type OfferedParameter,
  type Replacement,
  SCENARIO_TYPES,
  type ScenarioType,
  START_FORM,
} from './builderForm';
import { ClimateForm } from './ClimateForm';
import { InputsForm } from './InputsForm';
import { LandUseForm } from './LandUseForm';
import { landUseProblems } from './landUseApplies';
import { EnsembleForm, ParametersForm } from './ParametersForm';
import { WaterUseForm } from './WaterUseForm';

export interface BuilderProps {
  projectId: string;
  opened: boolean;
  /** The scenario to edit; none for a new one. */
  scenario: Scenario | null;
  onClose(): void;
  /** After a new scenario (or group) was created: the created answer. */
  onCreated?(answer: Scenario): void;
}

const fileName = (path: string) => path.split('/').pop() ?? path;

/** Removes the stored files no row lists any more and uploads each newly chosen one; answers the upload warnings. */
async function syncReplacements(id: string, rows: Replacement[], storedTargets: string[]): Promise<string[]> {
  const listed = new Set(rows.map((r) => r.target));
  for (const target of storedTargets) if (!listed.has(target)) await scenariosApi.removeFile(id, target);
  const warnings: string[] = [];
  for (const row of rows) {
    if (!row.file) continue;
    const answer = await scenariosApi.uploadFile(id, row.target, row.file);
    const list = isRecord(answer) && Array.isArray(answer.warnings) ? answer.warnings : [];
    for (const w of list) warnings.push(`${fileName(row.target)}: ${String(w)}`);
  }
  return warnings;
}

const storedTargetsOf = (s: Scenario | null) =>
  isRecord(s?.parameters) && Array.isArray(s.parameters.replace_files)
    ? s.parameters.replace_files.filter(isRecord).map((r) => r.target).filter((t): t is string => typeof t === 'string')
    : [];

const memberCountOf = (answer: Scenario) => (typeof answer.ensemble_member_count === 'number' ? answer.ensemble_member_count : 1);

/** Which model files the apply rewrote and where their originals were kept. */
export function appliedText(answer: ScenarioApplied): string {
  const files = answer.changed_files;
  const rewrote = files.length === 0 ? 'Scenario saved and applied to the project.' : `Scenario saved and applied: rewrote ${files.join(', ')}.`;
  return answer.backup_path ? `${rewrote} The originals are backed up in ${answer.backup_path}.` : rewrote;
}

export function ScenarioBuilder(props: BuilderProps) {
  const confirm = useConfirm();
  // The body says whether the form holds typed changes; closing then asks first, as Settings does.
  const dirty = useRef(false);
  const close = async () => {
    if (dirty.current && !(await confirm({ title: 'Close without saving?', description: 'The changes typed in this scenario are lost.', confirmLabel: 'Discard changes' }))) return;
    dirty.current = false;
    props.onClose();
  };
  // A fresh form each time the dialog opens: the body is mounted only while open.
  return (
    <Modal
      opened={props.opened}
      onClose={() => void close()}
      title={props.scenario ? `Edit “${props.scenario.name}”` : 'New scenario'}
      centered
      size={760}
      data-testid="scenario-builder"
      closeOnClickOutside={false}
    >
      {props.opened && <BuilderBody {...props} dirty={dirty} onCancel={() => void close()} />}
    </Modal>
  );
}

function BuilderBody({ projectId, scenario, onClose, onCreated, dirty, onCancel }: BuilderProps & { dirty: MutableRefObject<boolean>; onCancel(): void }) {
  const client = useQueryClient();
  const notify = useNotify();
  const editing = scenario !== null;
  const [first] = useState<BuilderForm>(() => (scenario ? formFromScenario(scenario) : START_FORM));
  const [form, setForm] = useState<BuilderForm>(first);
  dirty.current = form !== first && formChanged(first, form);
  const [attempted, setAttempted] = useState(false);
  // Each refused save brings the reasons into view: Enter in the name may leave them below the fold.
  const [refusals, setRefusals] = useState(0);
  const problemsBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (refusals > 0) problemsBox.current?.scrollIntoView({ block: 'nearest' });
  }, [refusals]);
  const [saving, setSaving] = useState<'save' | 'apply' | null>(null);
  const [failure, setFailure] = useState<{ title: string; detail: string } | null>(null);
  const dated = useDated();
  const set = (changes: Partial<BuilderForm>) => {
    setFailure(null);
    setForm((f) => ({ ...f, ...changes }));
  };

  // The climate form reads the normals flag too: the switch is offered only when the model has them.
  const inputsQuery = useModelInputs(projectId, ['water_use', 'inputs', 'climate_change', 'land_use'].includes(form.type));
  const parametersQuery = useCalibrationParameters(projectId);
  const sessionsQuery = useCalibrationSessions(projectId);
  const offered = useMemo<OfferedParameter[]>(() => {
    const rows = readParameterRows(parametersQuery.data);
    if (parametersQuery.isError || (parametersQuery.isSuccess && rows.length === 0)) {
      return FALLBACK_PARAMETERS.map((name) => ({ name, current: null, suggestedMin: null, suggestedMax: null }));
    }
    return pickableRows(rows).map((r) => ({ name: r.name, current: r.currentValue, suggestedMin: r.suggestedMin, suggestedMax: r.suggestedMax }));
  }, [parametersQuery.data, parametersQuery.isError, parametersQuery.isSuccess]);
  const choices = useMemo(() => (sessionsQuery.isError ? [] : calibrationChoices(sessionsQuery.data)), [sessionsQuery.data, sessionsQuery.isError]);

  const normalsShown = inputsQuery.data?.temperature_normals === true;
  const problems = [...formProblems(form), ...(form.type === 'land_use' ? landUseProblems(form, inputsQuery.data?.landUseChanges) : [])];
  const nameProblem = attempted && form.name.trim() === '' ? problems[0] : undefined;
  const formProblemsShown = attempted ? problems.filter((p) => p !== nameProblem) : [];
  const isGrid = form.type === 'climate_change' && form.climateMode === 'grid';
  const offersApply = !editing && form.type !== 'water_use' && form.type !== 'inputs';

  const body = () => ({
    name: form.name.trim(),
    description: form.description.trim() === '' ? null : form.description,
    parameters: buildParameters(form, normalsShown),
  });

  const createNew = async () => {
    const answer = await scenariosApi.create({ ...body(), scenario_type: form.type, base_project_id: projectId });
    const warnings = form.type === 'inputs' ? await syncReplacements(answer.id, form.replacements, []) : [];
    return { answer, warnings };
  };

  const showWarnings = (warnings: string[]) => {
    if (warnings.length > 0) notify.warning('Check the replacement files', warnings.join('; '));
  };

  const save = async () => {
    setAttempted(true);
    if (problems.length > 0) setRefusals((n) => n + 1);
    if (problems.length > 0 || saving) return;
    setSaving('save');
    setFailure(null);
    try {
      if (scenario) {
        const { name, description, parameters } = body();
        await scenariosApi.update(scenario.id, { name, description: description ?? '', parameters });
        const warnings = form.type === 'inputs' ? await syncReplacements(scenario.id, form.replacements, storedTargetsOf(scenario)) : [];
        notify.success('Scenario updated', 'Its earlier results were cleared. Run it again to see the new ones.');
        showWarnings(warnings);
      } else {
        const { answer, warnings } = await createNew();
        const count = memberCountOf(answer);
        if (typeof answer.stress_group === 'string') {
          notify.success(`Created a stress test of ${count} runs`, 'They\u2019re selected below. Run them as a batch, then see the surface under Scenarios \u2192 Stress test.');
        } else if (count > 1) {
          notify.success(`Created ${count} ensemble members`, 'Latin Hypercube members are ready for batch runs.');
        } else {
          notify.success('Scenario created', 'Your scenario was saved successfully');
        }
        showWarnings(warnings);
        onCreated?.(answer);
      }
      await refreshScenarios(client, projectId);
      onClose();
    } catch (error) {
      const detail = errorMessage(error);
      if (scenario) {
        notify.error('Could not update the scenario', detail);
        setFailure({ title: 'Could not update the scenario', detail });
      } else {
        notify.error('Failed to create scenario', detail);
        setFailure({ title: 'Failed to create scenario. Please try again.', detail });
      }
      // A create that failed at its file uploads has still stored the scenario.
      await refreshScenarios(client, projectId);
    } finally {
      setSaving(null);
    }
  };

  const saveAndApply = async () => {
    setAttempted(true);
    if (problems.length > 0) setRefusals((n) => n + 1);
    if (problems.length > 0 || saving || isGrid) return;
    setSaving('apply');
    setFailure(null);
    try {
      const { answer } = await createNew();
      const count = memberCountOf(answer);
      if (count <= 1) {
        const applied = await scenariosApi.apply(answer.id);
        notify.success('Scenario applied', appliedText(applied));
        await refreshAfterApply(client, projectId);
      } else {
        notify.success(`Created ${count} ensemble members`, 'Members are ready \u2014 run them from the Batch tab (isolated workspaces).');
        await refreshScenarios(client, projectId);
      }
      onCreated?.(answer);
      onClose();
    } catch (error) {
      const detail = errorMessage(error);
      notify.error('Failed to save and apply', detail);
      setFailure({ title: 'Failed to save and apply scenario. Please try again.', detail });
      await refreshScenarios(client, projectId);
    } finally {
      setSaving(null);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void save();
  };

  const typeInfo = SCENARIO_TYPES.find((t) => t.value === form.type);
  const loadingInputs = inputsQuery.isLoading && (form.type === 'water_use' || form.type === 'inputs');

  return (
    <form onSubmit={submit} noValidate data-testid="scenario-builder-form">
      <Stack gap="md">
        <Select
          label="Scenario type"
          description={typeInfo?.description}
          data={SCENARIO_TYPES.map((t) => ({ value: t.value, label: t.label }))}
          value={form.type}
          onChange={(type) => type && set({ type: type as ScenarioType })}
          disabled={editing}
          allowDeselect={false}
          comboboxProps={{ withinPortal: true }}
        />
        <Group grow align="flex-start">
          <TextInput label="Name" required data-autofocus value={form.name} error={nameProblem} onChange={(e) => set({ name: e.currentTarget.value })} />
          <Textarea label="Description" autosize minRows={1} maxRows={3} value={form.description} onChange={(e) => set({ description: e.currentTarget.value })} />
        </Group>
        <div className="scenario-type-form" data-testid={`scenario-form-${form.type}`}>
          {form.type === 'climate_change' && <ClimateForm form={form} set={set} editing={editing} normalsShown={normalsShown} evaporationMethod={inputsQuery.data?.evaporation_method ?? null} />}
          {form.type === 'land_use' && <LandUseForm form={form} set={set} changes={inputsQuery.data?.landUseChanges} />}
          {form.type === 'parameters' && <ParametersForm form={form} set={set} offered={offered} choices={choices} />}
          {form.type === 'water_use' && <WaterUseForm form={form} set={set} subbasins={inputsQuery.data?.subbasins ?? []} />}
          {form.type === 'inputs' && <InputsForm form={form} set={set} inputs={inputsQuery.data} />}
          {form.type === 'parameter_sensitivity' && <EnsembleForm form={form} set={set} offered={offered} />}
          {loadingInputs && (
            <Group gap="xs" mt="xs">
              <Loader size="xs" />
              <Text size="xs" c="dimmed">
                Reading the model…
              </Text>
            </Group>
          )}
          {inputsQuery.isError && (form.type === 'water_use' || form.type === 'inputs') && (
            <Text size="xs" c="red" mt="xs">
              Could not read the model: {errorMessage(inputsQuery.error)}
            </Text>
          )}
        </div>
        {formProblemsShown.length > 0 && (
          <Alert ref={problemsBox} color="red" variant="light" data-testid="builder-problems" title="Check the scenario">
            <Stack gap={2}>
              {formProblemsShown.map((p) => (
                <Text key={p} size="sm">
                  {p}
                </Text>
              ))}
            </Stack>
          </Alert>
        )}
        {failure && (
          <Alert color="red" variant="light" title={failure.title} data-testid="builder-failure">
            <Text size="sm">{dated(failure.detail)}</Text>
          </Alert>
        )}
        <Group justify="flex-end" gap="sm" className="scenario-builder-footer">
          <Button variant="default" onClick={onCancel}>
            Cancel
          </Button>
          {offersApply && (
            <Button variant="light" disabled={isGrid} loading={saving === 'apply'} onClick={() => void saveAndApply()}>
              Save and apply
            </Button>
          )}
          <Button type="submit" loading={saving === 'save'}>
            {editing ? 'Save changes' : isGrid ? 'Create runs' : 'Save scenario'}
          </Button>
        </Group>
      </Stack>
    </form>
  );
}
