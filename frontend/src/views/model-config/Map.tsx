import { PlaceholderView } from '../../components/PlaceholderView';

export function Map() {
  return <PlaceholderView title="Map" description="HRUs, subbasins, gauges and spatial layers on a map. This view is being built." />;
}
