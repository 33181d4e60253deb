// What the run launcher gives each of its set-up forms.
export interface LauncherFormProps {
  projectId: string;
  /** Closes the dialog and opens the given path. */
  onDone(path: string): void;
  /** Says whether the form holds picks made since the dialog opened, so that closing asks first. */
  onPicks?(made: boolean): void;
}
