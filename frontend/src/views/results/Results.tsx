import { PlaceholderView } from '../../components/PlaceholderView';

export function Results() {
  return <PlaceholderView title="Results" description="Hydrographs, fit metrics, output files and diagnostics of the last run. This view is being built." />;
}
