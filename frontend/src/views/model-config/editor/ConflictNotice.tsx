// What the editor shows when a save was refused because the file changed elsewhere (another
// tab, another program): the user's text stays in the editor, and they choose to take the
// other version, to write theirs over it, or to compare the two first.
import { Alert, Button, Group, Paper, ScrollArea, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../../api/client';
import { modelsApi } from '../../../api/models';
import { type DiffLine, lineDiff } from '../../../lib/lineDiff';

export interface SaveConflict {
  filename: string;
  message: string;
  /** The text the refused save carried. */
  content: string;
  /** The version the file has now; null when it was removed. */
  currentVersion: string | null;
}

const MARK: Record<DiffLine['kind'], string> = { same: ' ', theirs: '−', mine: '+' };
const TINT: Record<DiffLine['kind'], string | undefined> = {
  same: undefined,
  theirs: 'light-dark(var(--mantine-color-red-1), rgba(250, 82, 82, 0.18))',
  mine: 'light-dark(var(--mantine-color-teal-1), rgba(18, 184, 134, 0.18))',
};

/** The comparison opens at its first difference, not at line 1 of a long file. */
function useFirstDifferenceInView(lines: DiffLine[]) {
  const viewport = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const first = viewport.current?.querySelector<HTMLElement>('[data-kind="theirs"], [data-kind="mine"]');
    if (viewport.current && first) viewport.current.scrollTop = Math.max(0, first.offsetTop - 3 * first.offsetHeight);
  }, [lines]);
  return viewport;
}

function Comparison({ lines }: { lines: DiffLine[] }) {
  const viewport = useFirstDifferenceInView(lines);
  return (
    <Paper withBorder mt="xs" data-testid="conflict-compare">
      <Group gap="md" px="xs" py={4}>
        <Text size="xs" c="dimmed">− only in the file as it is now</Text>
        <Text size="xs" c="dimmed">+ only in your edit</Text>
      </Group>
      <ScrollArea.Autosize mah={260} viewportRef={viewport}>
        <pre style={{ margin: 0, fontSize: 12, lineHeight: 1.45, position: 'relative' }}>
          {lines.map((l, i) => (
            <div key={i} data-kind={l.kind} style={{ background: TINT[l.kind], padding: '0 8px', whiteSpace: 'pre-wrap' }}>
              {MARK[l.kind]} {l.text}
            </div>
          ))}
        </pre>
      </ScrollArea.Autosize>
    </Paper>
  );
}

export function ConflictNotice({
  projectId,
  conflict,
  busy,
  onReload,
  onOverwrite,
}: {
  projectId: string;
  conflict: SaveConflict;
  busy: boolean;
  onReload: () => void;
  onOverwrite: () => void;
}) {
  const [lines, setLines] = useState<DiffLine[] | null>(null);
  const [compareError, setCompareError] = useState<string | null>(null);
  const removed = conflict.currentVersion === null;
  // The refusal is said where the user is: brought into view when it appears, however far
  // down the page the editor was scrolled.
  const notice = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Not returned: newer browsers answer scrolls with a promise, which React would call as a clean-up.
    notice.current?.scrollIntoView({ block: 'nearest' });
  }, []);

  const compare = async () => {
    if (lines) {
      setLines(null);
      return;
    }
    try {
      const now = await modelsApi.getFile(projectId, conflict.filename);
      setCompareError(null);
      setLines(lineDiff(now.content, conflict.content));
    } catch (error) {
      setCompareError(errorMessage(error));
    }
  };

  return (
    <Alert ref={notice} color="orange" title={`${conflict.filename} changed elsewhere`} data-testid="save-conflict">
      <Text size="sm">{conflict.message}</Text>
      <Text size="sm" c="dimmed">Your edit is kept in the editor until you choose.</Text>
      <Group gap="xs" mt="xs">
        <Button size="xs" variant="default" onClick={onReload} disabled={busy}>
          {removed ? 'Discard my edit' : 'Reload theirs'}
        </Button>
        <Button size="xs" color="orange" onClick={onOverwrite} loading={busy}>
          {removed ? 'Save mine anew' : 'Overwrite with mine'}
        </Button>
        {!removed && (
          <Button size="xs" variant="subtle" onClick={() => void compare()} disabled={busy}>
            {lines ? 'Hide comparison' : 'Compare'}
          </Button>
        )}
      </Group>
      {compareError && <Text size="sm" c="red" mt="xs">Could not read the file as it is now: {compareError}</Text>}
      {lines && <Comparison lines={lines} />}
    </Alert>
  );
}
