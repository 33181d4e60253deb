import { PlaceholderView } from '../../components/PlaceholderView';

export function ModelLayout() {
  return <PlaceholderView title="Model diagram" description="An interactive diagram of the conceptual model. This view is being built." />;
}
