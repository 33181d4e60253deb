// The run console at the foot of the project's centre column: Raven's output as it comes,
// and the problems of the last run and of the model check.
import './runs.css';

import { Badge, Group, Loader, ScrollArea, Tabs, Text, UnstyledButton } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconChevronDown, IconChevronUp, IconTerminal2 } from '@tabler/icons-react';
import { memo, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';

import type { ValidationIssue } from '../api/execution';
import { queryKeys } from '../api/queries';
import { useDated } from '../components/charts/useDateFormats';
import { resultsApi } from '../api/results';
import { ResizeHandle } from '../views/workspace/ResizeHandle';
import { useShell } from '../views/workspace/ShellProvider';
import { type ConsoleProblem, consoleBarText, countLevels, problemsSummary, ravenProblems, totalOf } from './consoleText';
import { useProjectRun } from './ProjectRunProvider';
import { lineTone } from './runMessages';

/** Scrolled to within this many pixels of the end, the console follows new lines. */
const STICK_PX = 64;
const MIN_HEIGHT = 100;

const fileLink = (projectId: string, file: string) => `/project/${projectId}/file/${encodeURIComponent(file)}`;

function checkLevel(issue: ValidationIssue): 'error' | 'warning' {
  return issue.severity === 'warning' ? 'warning' : 'error';
}

/** Drawn again only when the lines change, not on every change of the run state. */
const OutputLines = memo(function OutputLines({ lines }: { lines: readonly string[] }) {
  return (
    <div className="run-output" data-testid="run-output">
      {lines.map((line, i) => (
        <div key={i} data-line={i} data-tone={lineTone(line)}>
          {line}
        </div>
      ))}
    </div>
  );
});

function OutputPanel() {
  const run = useProjectRun();
  const { lines, outputRef, stickToBottom } = run;

  useEffect(() => {
    const view = outputRef.current;
    if (view && stickToBottom.current) view.scrollTop = view.scrollHeight;
  }, [lines, outputRef, stickToBottom]);

  return (
    <ScrollArea
      h="100%"
      viewportRef={outputRef}
      onScrollPositionChange={() => {
        const view = outputRef.current;
        if (view) stickToBottom.current = view.scrollHeight - view.clientHeight - view.scrollTop < STICK_PX;
      }}
    >
      {lines.length === 0 ? (
        <Text size="xs" c="dimmed" p="sm">
          Raven output appears here when you run the model.
        </Text>
      ) : (
        <OutputLines lines={lines} />
      )}
    </ScrollArea>
  );
}

function ProblemsPanel({ projectId, errorFile, raven, check }: { projectId: string; errorFile: string | undefined; raven: ConsoleProblem[]; check: ValidationIssue[] }) {
  if (raven.length === 0 && check.length === 0) {
    return (
      <Text size="xs" c="dimmed" p="sm">
        {errorFile ? 'Raven reported no problems on the last run.' : 'Raven reports errors, warnings and advisories here after a run.'}
      </Text>
    );
  }
  return (
    <div className="run-problems">
      {raven.length > 0 && (
        <Text size="xs" fw={700} c="dimmed">
          {errorFile ?? 'Raven_errors.txt'} · last run
        </Text>
      )}
      {raven.map((p, i) => (
        <Text key={`r${i}`} size="xs" data-tone={p.level}>
          <span className="run-problem-level">{p.level}</span> {p.message}
          {p.repeats ? ` (given ${p.repeats + 1} times)` : ''}
          {p.file && (
            <>
              {' '}
              <Link to={fileLink(projectId, p.file)}>{p.file}</Link>
            </>
          )}
        </Text>
      ))}
      {check.length > 0 && (
        <Text size="xs" fw={700} c="dimmed" mt={raven.length > 0 ? 'xs' : undefined}>
          Model check
        </Text>
      )}
      {check.map((issue, i) => (
        <Text key={`c${i}`} size="xs" data-tone={checkLevel(issue)}>
          <span className="run-problem-level">{checkLevel(issue)}</span> {issue.message}
          {issue.file && (
            <>
              {' '}
              <Link to={fileLink(projectId, issue.file)}>{issue.line ? `${issue.file}:${issue.line}` : issue.file}</Link>
            </>
          )}
        </Text>
      ))}
    </div>
  );
}

export function RunConsole({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const { prefs, setPrefs } = useShell();
  const [tab, setTab] = useState<string | null>('output');
  const startHeight = useRef(prefs.consoleHeight);
  const latest = run.latest;
  const integrity = useQuery({
    queryKey: queryKeys.runIntegrity(projectId, latest?.execution_id ?? null, latest?.status ?? null),
    queryFn: () => resultsApi.getIntegrity(projectId),
    enabled: !run.inProgress,
    staleTime: Infinity,
    retry: false,
    refetchOnWindowFocus: false,
  });
  const raven = ravenProblems(integrity.data, run.checks.fileNames);
  const checkData = run.checks.modelCheck.data;
  const check = [...(checkData?.errors ?? []), ...(checkData?.warnings ?? [])];
  const checkProblems = check.map((issue) => ({ level: checkLevel(issue) }));
  const problems = [...raven.problems, ...checkProblems];
  // Raven's messages as the server counts them, the same figure Diagnostics and the reports give.
  const summary = problemsSummary(raven.counts, countLevels(checkProblems));
  const problemCount = totalOf(raven.counts) + checkProblems.length;

  useEffect(() => {
    if (run.inProgress) setTab('output');
  }, [run.inProgress]);

  const dated = useDated();
  const bar = consoleBarText({
    inProgress: run.inProgress,
    lastLine: run.lines.at(-1),
    failure: run.failure,
    completionMessage: run.completion?.message ?? null,
  });
  const height = Math.max(MIN_HEIGHT, prefs.consoleHeight);

  return (
    <section className="run-console" aria-label="Run console" data-open={run.consoleOpen || undefined}>
      {run.consoleOpen && (
        <ResizeHandle
          axis="y"
          label="Resize the run console"
          onResize={(delta, start) => {
            if (start) startHeight.current = height;
            else setPrefs({ consoleHeight: Math.round(Math.min(window.innerHeight * 0.6, Math.max(MIN_HEIGHT, startHeight.current - delta))) });
          }}
        />
      )}
      <Group gap={0} wrap="nowrap" className="run-console-bar-row">
        <UnstyledButton className="run-console-bar" onClick={() => run.setConsoleOpen(!run.consoleOpen)} aria-expanded={run.consoleOpen}>
          <Group gap={8} wrap="nowrap">
            {run.inProgress ? <Loader size={12} /> : <IconTerminal2 size={14} />}
            <Text size="xs" truncate style={{ flex: 1 }} data-testid="run-console-state">
              {dated(bar)}
            </Text>
            {run.consoleOpen ? <IconChevronDown size={14} /> : <IconChevronUp size={14} />}
          </Group>
        </UnstyledButton>
        {!run.consoleOpen && summary && (
          <Badge
            component="button"
            size="sm"
            variant="light"
            color={raven.counts.error > 0 || problems.some((p) => p.level === 'error') ? 'red' : 'yellow'}
            tt="none"
            className="run-console-summary"
            onClick={() => {
              run.setConsoleOpen(true);
              setTab('problems');
            }}
          >
            {summary}
          </Badge>
        )}
      </Group>
      {run.consoleOpen && (
        <Tabs value={tab} onChange={setTab} className="run-console-body" style={{ height }}>
          <Tabs.List>
            <Tabs.Tab value="output">Output</Tabs.Tab>
            <Tabs.Tab value="problems">{problemCount > 0 ? `Problems (${problemCount})` : 'Problems'}</Tabs.Tab>
          </Tabs.List>
          <Tabs.Panel value="output" className="run-console-panel">
            <OutputPanel />
          </Tabs.Panel>
          <Tabs.Panel value="problems" className="run-console-panel">
            <ScrollArea h="100%">
              <ProblemsPanel projectId={projectId} errorFile={raven.file} raven={raven.problems} check={check} />
            </ScrollArea>
          </Tabs.Panel>
        </Tabs>
      )}
    </section>
  );
}
