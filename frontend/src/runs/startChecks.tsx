// What a start shows of the model check: the confirmation's list of problems, and the
// errors of a start the server refused for its pre-run checks.
import { Code, List, Text } from '@mantine/core';

import { ApiError } from '../api/client';
import type { PreflightRefusal, ValidationIssue } from '../api/execution';
import { isRecord } from '../lib/storage';

/** The 409 answer's detail when the server's pre-run checks refused the start, else null. */
export function preflightRefusal(error: unknown): PreflightRefusal | null {
  if (!(error instanceof ApiError) || error.status !== 409 || !isRecord(error.body)) return null;
  const detail = error.body.detail;
  return isRecord(detail) && detail.code === 'preflight_failed' && Array.isArray(detail.errors) ? (detail as unknown as PreflightRefusal) : null;
}

export const confirmTitle = (count: number) => (count === 1 ? 'This problem will likely stop Raven' : `${count} problems will likely stop Raven`);

/** The first four errors, each its file (and line) and message, and how many more there are. */
export function ProblemList({ errors }: { errors: readonly ValidationIssue[] }) {
  return (
    <>
      <List size="sm" spacing={4}>
        {errors.slice(0, 4).map((issue, i) => (
          <List.Item key={i}>
            {issue.file && <Code>{issue.line ? `${issue.file}:${issue.line}` : issue.file}</Code>} {issue.message}
          </List.Item>
        ))}
      </List>
      {errors.length > 4 && (
        <Text size="sm" c="dimmed" mt="xs">
          …and {errors.length - 4} more in the Problems tab.
        </Text>
      )}
    </>
  );
}
