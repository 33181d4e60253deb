import { PlaceholderView } from '../../components/PlaceholderView';

export function Statistics() {
  return <PlaceholderView title="Statistics" description="Frequency analysis, trends and uncertainty of series. This view is being built." />;
}
