// The run console at the foot of the centre column: Raven's output and the problems found.
import { Badge, Group, ScrollArea, Tabs, Text, UnstyledButton } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconChevronDown, IconChevronUp, IconTerminal2 } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';

import { resultsApi } from '../../api/results';
import { isRecord } from '../../lib/storage';
import { bySeverity, type ConsoleProblem, consoleState, lineTone, problemCount, ravenProblem } from './consoleText';
import { useProjectRun } from './ProjectRunProvider';
import { ResizeHandle } from './ResizeHandle';
import { preflightErrors, preflightWarnings, problemLine } from './runRecords';
import { useShell } from './ShellProvider';

function ravenErrors(integrity: unknown): { file: string | undefined; problems: ConsoleProblem[] } {
  const issues = isRecord(integrity) && Array.isArray(integrity.issues) ? integrity.issues : [];
  const issue = issues.find((i) => isRecord(i) && i.source === 'raven_errors') as Record<string, unknown> | undefined;
  if (!issue) return { file: undefined, problems: [] };
  const entries = Array.isArray(issue.entries) ? issue.entries : Array.isArray(issue.preview) ? issue.preview : [];
  const problems = entries
    .map((e) => (typeof e === 'string' ? ravenProblem(e) : undefined))
    .filter((p): p is ConsoleProblem => p !== undefined)
    .sort(bySeverity);
  return { file: typeof issue.file === 'string' ? issue.file : undefined, problems };
}

export function RunConsole({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const { prefs, setPrefs } = useShell();
  const [tab, setTab] = useState<string | null>('output');
  const integrity = useQuery({
    queryKey: ['integrity', projectId, run.latestExecution?.id],
    queryFn: () => resultsApi.getIntegrity(projectId),
    enabled: !run.runInProgress,
    staleTime: 30_000,
    retry: false,
  });
  const raven = ravenErrors(integrity.data);
  const check = [...preflightErrors(run.preflight), ...preflightWarnings(run.preflight)];
  const all = raven.problems;
  const total = all.length + check.length;
  const output = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const startHeight = useRef(prefs.consoleHeight);

  useEffect(() => {
    if (run.runInProgress) setTab('output');
  }, [run.runInProgress]);
  useEffect(() => {
    const view = output.current;
    if (view && following.current) view.scrollTop = view.scrollHeight;
  }, [run.executionLogs]);

  const state = consoleState(run.currentExecution, run.latestExecution, run.executionLogs, all.find((p) => p.severity === 'error')?.message);
  const counts = problemCount([...all, ...check.map((p) => ({ severity: (p.severity === 'warning' ? 'warning' : 'error') as ConsoleProblem['severity'], message: p.message ?? '' }))]);

  return (
    <section className="run-console" aria-label="Run console" data-open={run.consoleOpen || undefined}>
      {run.consoleOpen && (
        <ResizeHandle
          axis="y"
          label="Resize the run console"
          onResize={(delta, start) => {
            if (start) startHeight.current = prefs.consoleHeight;
            else setPrefs({ consoleHeight: Math.min(window.innerHeight * 0.6, Math.max(100, startHeight.current - delta)) });
          }}
        />
      )}
      <UnstyledButton className="run-console-bar" onClick={() => run.setConsoleOpen(!run.consoleOpen)}>
        <Group gap={8} wrap="nowrap">
          <IconTerminal2 size={14} />
          <Text size="xs" truncate style={{ flex: 1 }} data-testid="run-console-state">
            {state}
          </Text>
          {!run.consoleOpen && counts && (
            <Badge size="xs" variant="light" color="yellow" onClick={() => { run.setConsoleOpen(true); setTab('problems'); }}>
              {counts}
            </Badge>
          )}
          {run.consoleOpen ? <IconChevronDown size={14} /> : <IconChevronUp size={14} />}
        </Group>
      </UnstyledButton>
      {run.consoleOpen && (
        <Tabs value={tab} onChange={setTab} className="run-console-body" style={{ height: prefs.consoleHeight }}>
          <Tabs.List>
            <Tabs.Tab value="output">Output</Tabs.Tab>
            <Tabs.Tab value="problems">{total > 0 ? `Problems (${total})` : 'Problems'}</Tabs.Tab>
          </Tabs.List>
          <Tabs.Panel value="output" className="run-console-panel">
            <ScrollArea
              h="100%"
              viewportRef={output}
              onScrollPositionChange={({ y }) => {
                const view = output.current;
                if (view) following.current = view.scrollHeight - view.clientHeight - y <= 64;
              }}
            >
              {run.executionLogs.length === 0 ? (
                <Text size="xs" c="dimmed" p="sm">
                  Raven output appears here when you run the model.
                </Text>
              ) : (
                <pre className="run-output">
                  {run.executionLogs.map((line, i) => (
                    <div key={i} data-tone={lineTone(line)}>
                      {line}
                    </div>
                  ))}
                </pre>
              )}
            </ScrollArea>
          </Tabs.Panel>
          <Tabs.Panel value="problems" className="run-console-panel">
            <ScrollArea h="100%">
              <div className="run-problems">
                {total === 0 ? (
                  <Text size="xs" c="dimmed">
                    {raven.file ? 'Raven reported no problems on the last run.' : 'Raven reports errors, warnings and advisories here after a run.'}
                  </Text>
                ) : (
                  <>
                    {all.length > 0 && (
                      <Text size="xs" fw={700} c="dimmed">
                        {raven.file ?? 'Raven_errors.txt'} · last run
                      </Text>
                    )}
                    {all.map((p, i) => (
                      <Text key={i} size="xs" data-tone={p.severity}>
                        {p.severity.toUpperCase()} {p.message}{' '}
                        {p.file && <Link to={`/project/${projectId}/file/${encodeURIComponent(p.file)}`}>{p.file}</Link>}
                      </Text>
                    ))}
                    {check.length > 0 && (
                      <Text size="xs" fw={700} c="dimmed" mt="xs">
                        Model check
                      </Text>
                    )}
                    {check.map((p, i) => (
                      <Text key={`c${i}`} size="xs">
                        {problemLine(p)}
                      </Text>
                    ))}
                  </>
                )}
              </div>
            </ScrollArea>
          </Tabs.Panel>
        </Tabs>
      )}
    </section>
  );
}
