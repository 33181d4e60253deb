import { useParams } from 'react-router';

import { PlaceholderView } from '../../components/PlaceholderView';

export function DataFileView() {
  const { name = '' } = useParams();
  return <PlaceholderView title={name} description="Preview, quality and provenance of this data file. This view is being built." />;
}
