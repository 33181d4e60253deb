import { Table, Text } from '@mantine/core';

import type { ClusterJob } from '../api/types';
import { runLabel } from './clusterJobs';

/** Each job out on the cluster with its id and state, as the batch view shows a job's. */
export function ClusterJobs({ jobs, testId }: { jobs: ClusterJob[]; testId?: string }) {
  if (jobs.length === 0) return null;
  return (
    <div data-testid={testId}>
      <Text size="xs" c="dimmed" mt="sm" mb={4}>
        On the cluster
      </Text>
      <Table withRowBorders={false} verticalSpacing={2} horizontalSpacing="xs" fz="xs">
        <Table.Tbody>
          {jobs.map((job) => (
            <Table.Tr key={job.run} data-testid="cluster-job">
              <Table.Td>{runLabel(job.run)}</Table.Td>
              <Table.Td ff="monospace">Job {job.job_id}</Table.Td>
              <Table.Td c="dimmed">{job.state ?? 'Submitted'}</Table.Td>
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </div>
  );
}
