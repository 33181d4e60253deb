import { PlaceholderView } from '../../components/PlaceholderView';

export function Calibration() {
  return <PlaceholderView title="Calibration" description="Fit model parameters to observations. This view is being built." />;
}
