import { PlaceholderView } from '../../components/PlaceholderView';

export function ModelConfig() {
  return <PlaceholderView title="Model setup" description="Create and edit the Raven input files of this project. This view is being built." />;
}
