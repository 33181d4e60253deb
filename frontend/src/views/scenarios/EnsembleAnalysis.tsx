import { PlaceholderView } from '../../components/PlaceholderView';

export function EnsembleAnalysis() {
  return <PlaceholderView title="Scenarios" description="Scenario batches, comparisons and ensemble spread. This view is being built." />;
}
