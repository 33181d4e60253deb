import { ActionIcon, Text, Tooltip, UnstyledButton } from '@mantine/core';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { IconDatabase, IconPlus } from '@tabler/icons-react';
import { useState } from 'react';
import { Link } from 'react-router';

import { dataApi } from '../../api/data';
import { untilMissing } from '../../api/queryClient';
import type { DataCatalogEntry } from '../../api/types';
import { shortAgo } from '../../lib/relativeTime';
import { DataImportWizard } from '../data/DataImportWizard';
import { isRavenInput } from '../model-config/mainFiles';
import { PanelSection } from './PanelSection';
import { useMinuteTick } from './useMinuteTick';

function catalogEntries(answer: unknown): DataCatalogEntry[] {
  if (Array.isArray(answer)) return answer as DataCatalogEntry[];
  const files = (answer as { files?: unknown; entries?: unknown } | undefined)?.files ?? (answer as { entries?: unknown } | undefined)?.entries;
  return Array.isArray(files) ? (files as DataCatalogEntry[]) : [];
}

function kindLabel(entry: DataCatalogEntry): string {
  if (entry.semantic_type) return entry.semantic_type.replace(/_/g, ' ');
  if (entry.attach_role) return `Model ${entry.attach_role}`;
  return 'Data file';
}

export function DataSection({ projectId }: { projectId: string }) {
  const client = useQueryClient();
  const now = useMinuteTick();
  const [wizard, setWizard] = useState(false);
  const catalog = useQuery({ queryKey: ['data-catalog', projectId], queryFn: () => dataApi.listCatalog(projectId), staleTime: 30_000, ...untilMissing() });
  const entries = catalogEntries(catalog.data).filter((e) => !isRavenInput(e.name ?? ''));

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
            No data yet. Import forcing or observed flow…
          </Text>
        </UnstyledButton>
      ) : (
        <div className="panel-cards">
          {entries.map((entry) => (
            <Link key={entry.name} to={`/project/${projectId}/data/${encodeURIComponent(entry.name)}`} className="panel-card">
              <IconDatabase size={16} className="panel-card-icon" />
              <div className="panel-card-text">
                <Text size="sm" fw={500} truncate>
                  {entry.name}
                </Text>
                <Text size="xs" c="dimmed" truncate>
                  {kindLabel(entry)}
                </Text>
              </div>
              <Text size="xs" c="dimmed" className="panel-card-corner">
                {shortAgo(entry.modified ?? undefined, now)}
              </Text>
            </Link>
          ))}
        </div>
      )}
      <DataImportWizard
        opened={wizard}
        onClose={() => setWizard(false)}
        onImported={() => {
          setWizard(false);
          void client.invalidateQueries({ queryKey: ['data-catalog', projectId] });
        }}
      />
    </PanelSection>
  );
}
