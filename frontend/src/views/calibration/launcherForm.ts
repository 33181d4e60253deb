// What the run launcher gives each of its set-up forms.
export interface LauncherFormProps {
  projectId: string;
  /** Closes the dialog and opens the given path. */
  onDone(path: string): void;
}
