import { PlaceholderView } from '../../components/PlaceholderView';

export function Run() {
  return <PlaceholderView title="Runs" description="Start, follow and review model runs. This view is being built." />;
}
