import { ActionIcon, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { useQueryClient } from '@tanstack/react-query';
import { IconDatabase, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';

import { refreshAfterDataWrite, useDataCatalog } from '../../api/dataQueries';
import { WrappedName } from '../../components/WrappedName';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { shortAgo } from '../../lib/relativeTime';
import { DataImportWizard } from '../data/DataImportWizard';
import { entrySubtitle, isDataRow } from '../data/dataFile';
import { PanelSection } from './PanelSection';
import { useMinuteTick } from './useMinuteTick';

export function DataSection({ projectId }: { projectId: string }) {
  const client = useQueryClient();
  const now = useMinuteTick();
  const formats = useDateFormats();
  const [wizard, setWizard] = useState(false);
  const catalog = useDataCatalog(projectId);
  const entries = (catalog.data ?? []).filter(isDataRow);

  return (
    <PanelSection
      title="Data"
      action={
        <Tooltip label="Import data">
          <ActionIcon size="sm" variant="subtle" color="gray" aria-label="Import data" onClick={() => setWizard(true)}>
            <IconPlus size={14} />
          </ActionIcon>
        </Tooltip>
      }
    >
      {entries.length === 0 ? (
        <UnstyledButton className="panel-empty-button" onClick={() => setWizard(true)}>
          <Text size="xs" c="dimmed">
            No data files imported. The model's own forcing and observations stay in its .rvt files. Import more…
          </Text>
        </UnstyledButton>
      ) : (
        <div className="panel-cards">
          {entries.map((entry) => (
            <Link key={entry.name} to={`/project/${projectId}/data/${encodeURIComponent(entry.name)}`} className="panel-card">
              <IconDatabase size={16} className="panel-card-icon" />
              <div className="panel-card-text">
                <WrappedName text={entry.name} size="sm" fw={500} />
                <Text size="xs" c="dimmed" truncate>
                  {entrySubtitle(entry)}
                </Text>
              </div>
              <Text size="xs" c="dimmed" className="panel-card-corner">
                {shortAgo(entry.modified_at ?? entry.modified ?? undefined, now, formats)}
              </Text>
            </Link>
          ))}
        </div>
      )}
      <DataImportWizard
        projectId={projectId}
        opened={wizard}
        onClose={() => setWizard(false)}
        onImported={() => {
          setWizard(false);
          void refreshAfterDataWrite(client, projectId);
        }}
      />
    </PanelSection>
  );
}
