// What the Statistics view hands every analysis panel.
import type { StatisticsPrefs } from './prefs';
import type { SessionChoice } from './sessions';
import type { AnalysisPair, DataSource } from './source';

export interface PanelProps {
  projectId: string;
  source: DataSource;
  /** The selected project entry when it is a pair. */
  pair: AnalysisPair | undefined;
  prefs: StatisticsPrefs;
  updatePrefs(change: (prefs: StatisticsPrefs) => StatisticsPrefs): void;
  /** Run once as soon as the panel can (the address asked for it). */
  autoRun: boolean;
  sessions: SessionChoice[];
  calibrationId: string | undefined;
  chooseCalibration(id: string | null): void;
  /** Opens the calibration launcher, or its page when there is none. */
  startCalibration(): void;
}
