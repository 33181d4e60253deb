import { Text, Tooltip } from '@mantine/core';
import { IconAlertTriangle, IconExternalLink, IconFileCode, IconFilePlus } from '@tabler/icons-react';
import { Link } from 'react-router';

import { WrappedName } from '../../components/WrappedName';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { localDateTime, shortAgo } from '../../lib/relativeTime';
import { useModelReads } from '../../api/queries';
import { isRavenInput } from '../model-config/mainFiles';
import { slotName, SLOTS } from '../model-config/workflow/slots';
import { fileNameOf, useModelFilesWorkspace } from '../model-config/ModelFilesWorkspace';
import { useMinuteTick } from './useMinuteTick';

interface Card {
  key: string;
  name: string;
  label: string;
  to: string;
  corner: string;
  cornerTitle?: string;
  missing?: boolean;
  failed?: boolean;
  /** Where the file leads when it links out of the model folder. */
  outside?: string;
  /** In the model folder, but Raven doesn't read it. */
  unread?: boolean;
}

export function ModelFilesSection({ projectId }: { projectId: string }) {
  const { files, drafts, loading } = useModelFilesWorkspace();
  const reads = useModelReads(projectId);
  const now = useMinuteTick();
  const formats = useDateFormats();
  if (loading || reads.isPending) {
    return (
      <Text size="xs" c="dimmed" px="sm" py={6}>
        Loading files…
      </Text>
    );
  }
  const byName = new Map(files.map((f) => [fileNameOf(f), f]));
  const unread = new Set(files.filter((f) => f.read === false).map(fileNameOf));
  // The main files are those Raven reads, by the server's answer.
  const main = new Map<string, string>();
  for (const slot of SLOTS) {
    const name = slotName(slot.ext, reads.data);
    if (name !== undefined && byName.has(name)) main.set(slot.ext, name);
  }
  const cards: Card[] = [];
  const cardOf = (name: string, label: string): Card => {
    const entry = byName.get(name);
    const edited = name in drafts;
    const modified = entry?.modified_at ?? entry?.modified;
    return {
      key: name,
      name,
      label,
      to: `/project/${projectId}/file/${encodeURIComponent(name)}`,
      corner: edited ? 'Edited' : shortAgo(modified as string | number | undefined, now, formats),
      cornerTitle: edited ? 'Unsaved changes' : modified ? `Saved ${localDateTime(modified as string | number, formats)}` : undefined,
      failed: Boolean(entry?.loadError),
      outside: entry?.outside_target,
    };
  };
  for (const slot of SLOTS) {
    const name = main.get(slot.ext);
    if (name) cards.push(cardOf(name, slot.label));
    else if (slot.required) {
      cards.push({
        key: slot.ext,
        name: `Create ${slot.ext}`,
        label: slot.label,
        to: `/project/${projectId}/config?focus=${slot.ext.slice(1)}`,
        corner: 'Missing',
        missing: true,
      });
    }
  }
  const shown = new Set(main.values());
  for (const name of [...byName.keys()].sort()) {
    if (!isRavenInput(name) || shown.has(name)) continue;
    cards.push(unread.has(name) ? { ...cardOf(name, 'Not read by Raven: no model file names it'), unread: true } : cardOf(name, 'Raven input file'));
  }

  return (
    <div className="panel-cards">
      {cards.map((card) => (
        <Link key={card.key} to={card.to} className="panel-card" data-missing={card.missing || undefined} data-unread={card.unread || undefined} style={card.unread ? { opacity: 0.6 } : undefined}>
          {card.missing ? <IconFilePlus size={16} className="panel-card-icon" /> : <IconFileCode size={16} className="panel-card-icon" />}
          <div className="panel-card-text">
            <WrappedName text={card.name} size="sm" fw={500} ff={card.missing ? undefined : 'monospace'} fz={card.missing ? undefined : 13} />
            <Text size="xs" c="dimmed" truncate>
              {card.label}
            </Text>
          </div>
          {card.outside && (
            <Tooltip label={`A link out of the model folder, to ${card.outside}`}>
              <IconExternalLink size={14} color="var(--warning)" aria-label="Links out of the model folder" />
            </Tooltip>
          )}
          {card.failed && !card.outside && (
            <Tooltip label="Could not load">
              <IconAlertTriangle size={14} color="var(--warning)" />
            </Tooltip>
          )}
          <Text size="xs" c={card.missing || card.corner === 'Edited' ? 'var(--warning-text)' : 'dimmed'} title={card.cornerTitle} className="panel-card-corner">
            {card.corner}
          </Text>
        </Link>
      ))}
    </div>
  );
}
