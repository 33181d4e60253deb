// The data import wizard: a dialog of seven steps from choosing a file to the Raven input
// written into the model folder. The steps are in ./wizard; this frame owns the calls.
import { Alert, Button, Group, Loader, Modal, Progress, Stack, Stepper, Text } from '@mantine/core';
import { IconPlayerSkipForward } from '@tabler/icons-react';
import { type ReactNode, useEffect, useMemo, useReducer, useRef, useState } from 'react';

import { errorMessage } from '../../api/client';
import { useImportCalls } from '../../api/dataQueries';
import type { ModelReads } from '../../api/models';
import { useModelReads } from '../../api/queries';
import { useDated } from '../../components/charts/useDateFormats';
import { useModelFilesWorkspace } from '../model-config/ModelFilesWorkspace';
import { IdentifyStep } from './wizard/IdentifyStep';
import { MapStep } from './wizard/MapStep';
import { QualityStep } from './wizard/QualityStep';
import { RepairStep } from './wizard/RepairStep';
import { ReviewStep } from './wizard/ReviewStep';
import { SourceStep } from './wizard/SourceStep';
import { focusOutside, focusStep } from './wizard/stepFocus';
import { datasetForcing, datasetObservationKind, existingObservations, forcingPlan, suggestedGauge } from './wizard/gaugePlan';
import { needsConsent, type WritePlan, WriteStep } from './wizard/WriteStep';
import {
  canGoOn,
  canWrite,
  importOptions,
  initialWizardState,
  mapGoesToWrite,
  modelSubbasins,
  progress,
  qualityNextStep,
  skippedSteps,
  STEPS,
  stepDescription,
  wizardReducer,
  type WizardState,
  writeBackStep,
} from './wizard/wizardState';

interface WizardProps {
  projectId: string;
  opened: boolean;
  onClose(): void;
  /** Called when the wizard closes after a completed import. */
  onImported(): void;
}

export function DataImportWizard({ projectId, opened, onClose, onImported }: WizardProps) {
  const [completed, setCompleted] = useState(false);
  // Past the first step, Escape or the close button asks before the choices made are lost.
  const [midway, setMidway] = useState(false);
  const [asking, setAsking] = useState(false);
  // Staying takes the keyboard back to the step: the question's buttons are gone.
  const [stayed, setStayed] = useState(0);
  const stay = () => {
    setAsking(false);
    setStayed((n) => n + 1);
  };
  const close = () => {
    setCompleted(false);
    setAsking(false);
    setMidway(false);
    if (completed) onImported();
    else onClose();
  };
  const requestClose = () => (midway && !completed ? setAsking(true) : close());
  return (
    <Modal opened={opened} onClose={requestClose} title="Data import wizard" size="xl" centered>
      {opened && asking && (
        <Alert color="yellow" variant="light" mb="md" title="Leave the import?" data-testid="wizard-leave">
          <Text size="sm">Nothing has been written yet; the file and the choices made so far are lost.</Text>
          <Group gap="xs" mt="xs">
            <Button size="xs" color="red" variant="light" onClick={close}>
              Leave the import
            </Button>
            <Button size="xs" variant="default" data-autofocus onClick={stay}>
              Stay
            </Button>
          </Group>
        </Alert>
      )}
      {opened && <WizardBody projectId={projectId} stayed={stayed} onCompleted={() => setCompleted(true)} onClose={close} onStep={(step) => setMidway(step > 1 && step < 7)} />}
    </Modal>
  );
}

function WizardBody({ projectId, stayed, onCompleted, onClose, onStep }: { projectId: string; stayed: number; onCompleted(): void; onClose(): void; onStep(step: number): void }) {
  const [state, dispatch] = useReducer(wizardReducer, initialWizardState);
  const dated = useDated();
  const stepRef = useRef<HTMLDivElement>(null);
  useEffect(() => onStep(state.step), [state.step]);
  // Each new step takes the keyboard; so does the step when a pressed button turned disabled
  // or unmounted while the server worked, which drops focus behind the modal.
  useEffect(() => focusStep(stepRef.current), [state.step, stayed]);
  useEffect(() => {
    if (focusOutside(stepRef.current)) focusStep(stepRef.current);
  }, [state.busy, state.error]);
  const calls = useImportCalls(projectId);
  const { files } = useModelFilesWorkspace();
  const modelTexts = useMemo(() => files.map((f) => ({ name: f.filename ?? f.name ?? '', content: f.content })), [files]);
  const reads = useModelReads(projectId).data;
  const subbasins = useMemo(() => modelSubbasins(modelTexts, reads), [modelTexts, reads]);
  const plan = useMemo(() => writePlan(modelTexts, reads, state), [modelTexts, reads, state.dataset, state.writePlan, state.mapping.subbasinId]);
  const { step, file } = state;
  const goto = (to: number) => dispatch({ type: 'goto', step: to });

  const analyse = (chosen: File) => {
    dispatch({ type: 'started' });
    calls.analyse.mutate(
      { file: chosen, read: { skiprows: state.skiprows, delimiter: state.delimiter } },
      {
        onSuccess: ({ preview, profile }) => dispatch({ type: 'analysed', preview, profile }),
        onError: (error) => dispatch({ type: 'failed', message: errorMessage(error, 'Could not analyze uploaded file') }),
      },
    );
  };

  const check = () => {
    if (!file) return dispatch({ type: 'failed', message: 'Upload a file first' });
    dispatch({ type: 'started' });
    calls.normalize.mutate(
      { file, options: importOptions(state) },
      {
        onSuccess: (answer) =>
          dispatch({ type: 'checked', profile: answer.profile, dataset: answer.dataset, continuity: answer.continuity, writePlan: answer.write_plan }),
        onError: (error) => dispatch({ type: 'failed', message: errorMessage(error, 'Normalization preview failed') }),
      },
    );
  };

  // The plan of the gauge the user picked, before anything is written.
  const replan = (gauge: string) => {
    if (!file) return;
    dispatch({ type: 'started' });
    calls.normalize.mutate(
      { file, options: { ...importOptions(state), gauge } },
      {
        onSuccess: (answer) => dispatch({ type: 'replanned', writePlan: answer.write_plan }),
        onError: (error) => dispatch({ type: 'failed', message: errorMessage(error, 'Could not work out the write for that gauge') }),
      },
    );
  };

  const write = () => {
    if (!file) return dispatch({ type: 'failed', message: 'Upload a file first' });
    dispatch({ type: 'started' });
    calls.prepare.mutate(
      { file, options: importOptions(state) },
      {
        onSuccess: (answer) => {
          if (!answer.success) return dispatch({ type: 'refused', continuity: answer.continuity, message: answer.message });
          dispatch({ type: 'written', result: answer });
          onCompleted();
        },
        onError: (error) => dispatch({ type: 'failed', message: errorMessage(error, 'Failed to write Raven input') }),
      },
    );
  };

  const props = { state, dispatch };
  const body: Record<number, ReactNode> = {
    1: <SourceStep {...props} onAnalyse={analyse} />,
    2: <IdentifyStep {...props} />,
    3: <MapStep {...props} subbasins={subbasins} />,
    4: <QualityStep {...props} />,
    5: <RepairStep {...props} />,
    6: <WriteStep {...props} plan={plan} onGauge={replan} />,
    7: <ReviewStep {...props} projectId={projectId} onLeave={onClose} />,
  };

  const back = step === 6 ? writeBackStep(state) : step - 1;
  const next = nextButton(state, needsConsent(plan), { goto, check, write });
  const skipped = skippedSteps(state);

  return (
    <Stack gap="md" data-testid="data-import-wizard" data-step={step}>
      <Text size="sm" c="dimmed">{stepDescription(step, state.family)}</Text>
      <Stepper active={step - 1} size="xs" iconSize={24} allowNextStepsSelect={false} styles={{ separator: { marginInline: 6 }, stepBody: { marginInlineStart: 6 } }}>
        {STEPS.map((label, i) => (skipped.includes(i + 1) ? (
          <Stepper.Step key={label} label={label} description="Skipped" color="gray" data-skipped
            completedIcon={<IconPlayerSkipForward size={12} aria-label="Skipped" />} />
        ) : <Stepper.Step key={label} label={label} />))}
      </Stepper>
      <Progress value={progress(step)} size="sm" aria-label="Import progress" />
      {state.busy && (
        <Group gap="xs" role="status">
          <Loader size="xs" />
          <Text size="sm">Working on file analysis…</Text>
        </Group>
      )}
      {state.error && <Alert color="red" variant="light" role="alert">{dated(state.error)}</Alert>}
      <div ref={stepRef} data-testid="wizard-step">{body[step]}</div>
      <Group justify="space-between" py="sm" style={{ position: 'sticky', bottom: 0, background: 'var(--mantine-color-body)', borderTop: '1px solid var(--mantine-color-default-border)', zIndex: 1 }}>
        {step > 1 && step < 7 ? (
          <Button variant="default" disabled={state.busy} onClick={() => goto(back)}>Back</Button>
        ) : <span />}
        {step === 7 ? <Button onClick={onClose}>Close wizard</Button> : next}
      </Group>
    </Stack>
  );
}

/** What the write will change in the model, worked out from its files before anything is written. */
function writePlan(files: { name: string; content?: string | undefined }[], reads: ModelReads | undefined, state: WizardState): WritePlan {
  const main = reads?.main;
  const { variables, station } = datasetForcing(state.dataset);
  const doubts = state.writePlan?.doubts ?? [];
  if (variables.length > 0) {
    const suggested = suggestedGauge(files, state.writePlan?.gauge_names ?? [], station, main);
    return {
      gauge: forcingPlan(files, state.writePlan, station, main),
      planError: state.writePlan?.error ?? null,
      observedAlready: null,
      doubts,
      suggestedGauge: suggested,
      shorterPeriod: state.writePlan?.shorter_period ?? null,
    };
  }
  const kind = datasetObservationKind(state.dataset);
  if (!kind) return { gauge: null, planError: null, observedAlready: null, doubts: [] };
  const subbasin = state.mapping.subbasinId;
  return { gauge: null, planError: null, observedAlready: { subbasin, files: existingObservations(files, reads, kind, subbasin) }, doubts: [] };
}

function nextButton(state: WizardState, consentNeeded: boolean, act: { goto(step: number): void; check(): void; write(): void }): ReactNode {
  const { step, busy } = state;
  switch (step) {
    case 3:
      return mapGoesToWrite(state) ? (
        <Button disabled={!canGoOn(state)} onClick={() => act.goto(6)}>Continue to write</Button>
      ) : (
        <Button disabled={!canGoOn(state)} onClick={act.check}>{busy ? 'Checking…' : 'Run quality check'}</Button>
      );
    case 4: {
      const to = qualityNextStep(state);
      return <Button disabled={busy} onClick={() => act.goto(to)}>{to === 5 ? 'Repair gaps' : 'Continue to write'}</Button>;
    }
    case 5:
      return <Button disabled={busy} onClick={() => act.goto(6)}>Continue to write</Button>;
    case 6:
      return <Button disabled={!canWrite(state, consentNeeded)} onClick={act.write}>{busy ? 'Writing…' : 'Write Raven input'}</Button>;
    default:
      return <Button disabled={!canGoOn(state)} onClick={() => act.goto(step + 1)}>Continue</Button>;
  }
}
