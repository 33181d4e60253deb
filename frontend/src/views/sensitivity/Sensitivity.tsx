import { PlaceholderView } from '../../components/PlaceholderView';

export function Sensitivity() {
  return <PlaceholderView title="Sensitivity" description="Screen which parameters most influence model performance. This view is being built." />;
}
