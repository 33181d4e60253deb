// Says when the data periods and the model's simulation period disagree, with a link to
// the project's primary .rvi where the period is set.
import { Alert, Anchor, Group, Text } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconCalendarExclamation } from '@tabler/icons-react';
import { Link } from 'react-router';

import { dataApi } from '../../api/data';
import { queryKeys, useModelReads } from '../../api/queries';
import { datesInText } from '../../components/charts/chartFormat';
import { useDateFormats } from '../../components/charts/useDateFormats';
import { useProjectRun } from '../../runs/ProjectRunProvider';

/** The editor of the .rvi Raven runs; the model setup page when the folder has none. */
export function primaryRviLink(projectId: string, rvi: string | undefined, files: readonly string[]): string {
  return rvi && files.includes(rvi) ? `/project/${projectId}/config/editor?file=${encodeURIComponent(rvi)}` : `/project/${projectId}/config`;
}

export function PeriodMismatchLink({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const reads = useModelReads(projectId);
  const alignment = useQuery({
    queryKey: queryKeys.periodAlignment(projectId),
    queryFn: () => dataApi.getPeriodAlignment(projectId),
    staleTime: 30_000,
    retry: false,
    refetchOnWindowFocus: false,
  });
  const formats = useDateFormats();
  const status = alignment.data?.status;
  if (status === undefined || status === 'aligned') return null;
  // "Raven ran anyway" only of the latest run when it was started past the checks.
  const ranAnyway = run.forcedRunId !== null && run.latest?.execution_id === run.forcedRunId && run.latest.status === 'completed';
  const issues = alignment.data?.issues ?? [];
  return (
    <Alert color="yellow" variant="light" py={8} icon={<IconCalendarExclamation size={16} />} data-testid="period-mismatch">
      <Group justify="space-between" wrap="nowrap" align="flex-start">
        <div>
          <Text size="sm" fw={500}>
            {ranAnyway ? 'Dates still disagree — Raven ran anyway' : 'The model’s period and its data disagree'}
          </Text>
          {issues.map((issue) => (
            <Text key={issue} size="sm" data-testid="period-mismatch-issue">
              {datesInText(issue, formats)}.
            </Text>
          ))}
        </div>
        <Anchor component={Link} to={primaryRviLink(projectId, reads.data?.main.rvi, run.checks.fileNames)} size="sm" style={{ flex: 'none' }}>
          Open the .rvi
        </Anchor>
      </Group>
    </Alert>
  );
}
