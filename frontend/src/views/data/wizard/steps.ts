import type { Dispatch } from 'react';

import type { WizardAction, WizardState } from './wizardState';

/** What every step component receives. */
export interface StepProps {
  state: WizardState;
  dispatch: Dispatch<WizardAction>;
}
