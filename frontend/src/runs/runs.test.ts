import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../api/client';
import { executionView as view } from '../testing/executionView';
import { kgeFigure, runsLinkText } from './cardText';
import { consoleBarText, countLevels, fileForMessage, problemsSummary, ravenProblems } from './consoleText';
import { type ConnectionState, ExecutionSocket, type SocketLike } from './executionSocket';
import { deriveRun, type RunFacts } from './runDerived';
import { readHealth, ravenLogText } from './runHealth';
import { confirmTitle, preflightRefusal } from './startChecks';
import { appendLine, firstErrorLine, joinBackfill, lineTone, logLines, percentOf, readRunMessage, withEnd, withView } from './runMessages';

describe('run socket messages', () => {
  it('reads the shapes the server sends', () => {
    const running = view('a', 'running', { progress: 0.3 });
    expect(readRunMessage({ type: 'log', line: 'Simulating 1990-02-01', execution: running })).toEqual({ kind: 'log', line: 'Simulating 1990-02-01', view: running });
    // The bare execution view, first on connect and after every status change.
    expect(readRunMessage(view('a', 'completed'))).toEqual({ kind: 'view', view: view('a', 'completed') });
    expect(readRunMessage({ type: 'log' })).toEqual({ kind: 'log', line: '', view: undefined });
    for (const other of [{ type: 'progress', status: 'completed', execution_id: 'a' }, { type: 'pong' }, { status: 'completed' }, 'ping', null, [1]]) {
      expect(readRunMessage(other)).toEqual({ kind: 'other' });
    }
  });

  it('keeps the newest 5,000 earlier lines when one more arrives', () => {
    let lines: string[] = [];
    for (let i = 0; i < 6000; i += 1) lines = appendLine(lines, `line ${i}`);
    expect(lines).toHaveLength(5001);
    expect(lines[0]).toBe('line 999');
    expect(lines.at(-1)).toBe('line 5999');
  });

  it('takes the lines of a logs answer', () => {
    expect(logLines([{ id: 'x-0', message: 'one' }, { id: 'x-1', message: 'two' }])).toEqual(['one', 'two']);
    expect(logLines({ detail: 'Execution not found' })).toEqual([]);
  });

  it('joins a backfill with the socket lines that came while it was asked for', () => {
    expect(joinBackfill(['a', 'b', 'c'], ['c', 'd'])).toEqual(['a', 'b', 'c', 'd']);
    expect(joinBackfill(['a', 'b'], ['c', 'd'])).toEqual(['a', 'b', 'c', 'd']);
    expect(joinBackfill(['a', 'b', 'c'], ['b', 'c'])).toEqual(['a', 'b', 'c']);
    expect(joinBackfill(['a'], [])).toEqual(['a']);
  });

  it.each([
    ['ERROR : bad file', 'error'],
    ['  error: lower case', 'error'],
    ['WARNING : careful', 'warning'],
    ['ERRORS are words too', undefined],
    ['Simulation ERROR later', undefined],
    ['1990-01-01', undefined],
  ])('tones %j as %s', (line, tone) => {
    expect(lineTone(line)).toBe(tone);
  });

  it('finds the first line that begins with the word ERROR', () => {
    expect(firstErrorLine(['start', 'WARNING: x', ' ERROR : first', 'ERROR : second'])).toBe(' ERROR : first');
    expect(firstErrorLine(['ERRORS only'])).toBeNull();
  });

  it('brings a run up to date without reviving an ended one', () => {
    const list = [view('a', 'running', { progress: 0.1 }), view('b', 'completed')];
    expect(withView(list, view('a', 'running', { progress: 0.4 }))![0]!.progress).toBe(0.4);
    const ended = withEnd(list, 'a', 'completed', 'Successful Simulation')!;
    expect(ended[0]).toMatchObject({ status: 'completed', progress: 1, message: 'Successful Simulation' });
    expect(withView(ended, view('a', 'running', { progress: 0.5 }))![0]!.status).toBe('completed');
    expect(withView(list, view('c', 'queued'))!.map((r) => r.execution_id)).toEqual(['c', 'a', 'b']);
    expect(withEnd(list, 'a', 'cancelled', null)![0]).toMatchObject({ status: 'cancelled', progress: 0.1 });
  });

  it.each([
    [0.42, 42],
    [0.005, 1],
    [1, 100],
    [null, 0],
    [Number.NaN, 0],
  ])('shows a progress of %s as %s%%', (progress, percent) => {
    expect(percentOf(progress)).toBe(percent);
  });
});

describe('a refused start', () => {
  it("reads the pre-run refusal's errors from a 409 answer only", () => {
    const detail = { code: 'preflight_failed', message: 'Preflight found 1 problem that would stop Raven. Fix it or send force: true to run anyway.', errors: [{ severity: 'error', message: 'x' }] };
    expect(preflightRefusal(new ApiError(detail.message, 409, { detail }, detail.message))).toEqual(detail);
    expect(preflightRefusal(new ApiError('Raven executable not found.', 400, { detail: 'Raven executable not found.' }))).toBeNull();
    expect(preflightRefusal(new ApiError('Conflict', 409, { detail: 'Project is busy' }))).toBeNull();
    expect(preflightRefusal(new Error('offline'))).toBeNull();
    expect(confirmTitle(1)).toBe('This problem will likely stop Raven');
    expect(confirmTitle(3)).toBe('3 problems will likely stop Raven');
  });
});

describe('derived run state', () => {
  const base: RunFacts = {
    runs: [],
    currentId: null,
    handled: null,
    completionShown: false,
    startPending: false,
    modelCheck: 'loaded',
    setupCanRun: true,
    forcingReady: true,
    settingsLoaded: true,
    ravenAvailable: true,
  };

  it('can run an idle, ready project', () => {
    const d = deriveRun(base);
    expect(d).toMatchObject({ inFlight: false, inProgress: false, disabled: false, blocked: null, startBlocked: false, canStop: false });
  });

  it('follows a run that is active and not yet handled', () => {
    const runs = [view('a', 'running')];
    expect(deriveRun({ ...base, runs })).toMatchObject({ inFlight: true, canStop: true, stopId: 'a' });
    expect(deriveRun({ ...base, runs, handled: 'a:completed' }).liveActive).toBeUndefined();
    // A followed run that the list does not show yet is in flight.
    expect(deriveRun({ ...base, currentId: 'new' }).inFlight).toBe(true);
    expect(deriveRun({ ...base, runs, completionShown: true }).inFlight).toBe(false);
  });

  it.each<[Partial<RunFacts>, string | null, boolean]>([
    [{ ravenAvailable: false }, 'set-raven-path', true],
    [{ ravenAvailable: false, settingsLoaded: false }, null, true],
    [{ modelCheck: 'loading' }, null, true],
    [{ forcingReady: false }, 'fix-model-setup', true],
    [{ setupCanRun: false }, 'fix-model-setup', true],
    [{ modelCheck: 'failed' }, 'review-blockers', true],
    [{ setupCanRun: undefined }, null, true],
  ])('with %j the blocked action is %s', (facts, blocked, disabled) => {
    const d = deriveRun({ ...base, ...facts });
    expect(d.blocked).toBe(blocked);
    expect(d.disabled).toBe(disabled);
  });

  it('has no blocked action while a run is in progress', () => {
    expect(deriveRun({ ...base, ravenAvailable: false, startPending: true })).toMatchObject({ blocked: null, startBlocked: false, inProgress: true });
  });
});

describe('console texts', () => {
  it.each([
    [{ inProgress: true, lastLine: '  1990-03-01  ', failure: null, completionMessage: null }, 'Running · 1990-03-01'],
    [{ inProgress: true, lastLine: undefined, failure: null, completionMessage: null }, 'Running · …'],
    [{ inProgress: false, lastLine: 'x', failure: { status: 'failed' as const, firstError: 'ERROR : no rvh' }, completionMessage: 'ok' }, 'Run failed · ERROR : no rvh'],
    [{ inProgress: false, lastLine: 'x', failure: { status: 'cancelled' as const, firstError: null }, completionMessage: null }, 'Run cancelled'],
    [{ inProgress: false, lastLine: 'x', failure: null, completionMessage: 'Successful Simulation' }, 'Run completed · Successful Simulation'],
    [{ inProgress: false, lastLine: 'x', failure: null, completionMessage: null }, 'Console'],
  ])('bar of %j', (facts, text) => {
    expect(consoleBarText(facts)).toBe(text);
  });

  it('summarises errors, else warnings, else advisories', () => {
    const of = (...levels: ('error' | 'warning' | 'advisory')[]) => countLevels(levels.map((level) => ({ level })));
    expect(problemsSummary(of('warning', 'error', 'error'), of())).toBe('Raven: 2 errors, 1 warning');
    expect(problemsSummary(of('advisory', 'warning', 'advisory'), of())).toBe('Raven: 1 warning, 2 advisories');
    expect(problemsSummary(of(), of('warning', 'warning'))).toBe('Model check: 2 warnings');
    expect(problemsSummary(of(), of())).toBe('');
    // Raven's three warnings and the program's two checks are never one "5 warnings".
    expect(problemsSummary(of('warning', 'warning', 'warning'), of('warning', 'warning'))).toBe('Raven: 3 warnings · Model check: 2 warnings');
  });

  it("counts Raven's messages as the server does, a repeated warning n more times", () => {
    // Three lines, one of them followed by "PREVIOUS WARNING REPEATED 2 TIMES": the server counts 5.
    const entries = ['a', 'b', 'c'].map((m) => ({ severity: 'warning', message: `WARNING : ${m}`, ...(m === 'b' ? { repeats: 2 } : {}) }));
    const integrity = { issues: [{ source: 'raven_errors', entries, counts: { error: 0, warning: 5, advisory: 1, debug: 0 } }] };
    const { problems, counts } = ravenProblems(integrity, []);
    expect(problems.map((p) => p.repeats)).toEqual([undefined, 2, undefined]);
    expect(counts).toEqual({ error: 0, warning: 5, advisory: 1 });
    expect(problemsSummary(counts, countLevels([]))).toBe('Raven: 5 warnings, 1 advisory');
    // Without the server's count, the listed lines are counted.
    expect(ravenProblems({ issues: [{ source: 'raven_errors', entries }] }, []).counts).toEqual({ error: 0, warning: 3, advisory: 0 });
  });

  it("reads Raven's error file from the integrity answer", () => {
    const integrity = {
      raven_errors_file: 'Raven_errors.txt',
      issues: [
        { source: 'hydrographs', message: 'x' },
        {
          source: 'raven_errors',
          entries: [
            { severity: 'advisory', message: 'ADVISORY : Nothing to worry about' },
            { severity: 'warning', message: 'WARNING : model.rvp has an unused class' },
            { severity: 'error', message: 'ERROR  :  Cannot find model.RVH' },
            { severity: 'debug', message: 'ignored' },
          ],
        },
      ],
    };
    const { file, problems } = ravenProblems(integrity, ['model.rvi', 'model.rvh', 'model.rvp']);
    expect(file).toBe('Raven_errors.txt');
    expect(problems).toEqual([
      { level: 'error', message: 'Cannot find model.RVH', file: 'model.rvh' },
      { level: 'warning', message: 'model.rvp has an unused class', file: 'model.rvp' },
      { level: 'advisory', message: 'Nothing to worry about', file: undefined },
    ]);
    const none = { error: 0, warning: 0, advisory: 0 };
    expect(ravenProblems({ raven_errors_file: 'Raven_errors.txt', issues: [] }, [])).toEqual({ file: 'Raven_errors.txt', problems: [], counts: none });
    expect(ravenProblems(undefined, [])).toEqual({ file: undefined, problems: [], counts: none });
  });

  it('links a message to the model file of the first Raven extension it names', () => {
    expect(fileForMessage('the .rvt file refers to x.rvh', ['a.rvh', 'a.rvt'])).toBe('a.rvt');
    expect(fileForMessage('nothing here', ['a.rvh'])).toBeUndefined();
  });
});

describe('health and cards', () => {
  it('reads the health answer, preferring the QA counts', () => {
    const h = readHealth({ status: 'ok', error_count: 9, warning_count: 9, tolvane_qa: { error_count: 0, warning_count: 2 }, main_issues: ['one', 2], raven_log: { message: 'Raven_errors.txt: 0 errors' } });
    expect(h).toMatchObject({ status: 'ok', errorCount: 0, warningCount: 2, mainIssues: ['one'], qa: { errorCount: 0, warningCount: 2 } });
    expect(readHealth({ error_count: 3 })).toMatchObject({ status: 'unknown', errorCount: 3, warningCount: 0, qa: null, ravenLog: null });
    expect(ravenLogText('raven_errors.TXT :  0 errors, 1 warnings')).toBe('0 errors, 1 warnings');
  });

  it.each([
    [{ kge: 0.8123, delta_kge: 0.004 }, { value: '0.81', change: null }],
    [{ kge: 0.8, delta_kge: -0.02 }, { value: '0.80', change: { up: false, size: '0.02' } }],
    [{ kge: 0.8, delta_kge: 0.02 }, { value: '0.80', change: { up: true, size: '0.02' } }],
    [{ kge: null, delta_kge: null }, { value: '—', change: null }],
  ])('KGE of %j', (row, figure) => {
    expect(kgeFigure(row)).toEqual(figure);
  });

  it('counts runs and failures for the Runs link', () => {
    expect(runsLinkText([])).toBe('Readiness and history');
    expect(runsLinkText([{ status: 'completed' }])).toBe('1 run');
    expect(runsLinkText([{ status: 'failed' }, { status: 'completed' }, { status: 'failed' }])).toBe('3 runs · 2 failed');
  });
});

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  sent: string[] = [];
  closed = false;
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

describe('the run socket client', () => {
  let sockets: FakeSocket[];
  let states: ConnectionState[];
  let messages: unknown[];
  let client: ExecutionSocket | undefined;

  beforeEach(() => {
    vi.useFakeTimers();
    sockets = [];
    states = [];
    messages = [];
  });
  afterEach(() => {
    client?.dispose();
    vi.useRealTimers();
  });

  const connect = () =>
    (client = new ExecutionSocket('ws://x/api/execution/ws/a', { onMessage: (m) => messages.push(m), onState: (s) => states.push(s) }, {
      open: () => {
        const s = new FakeSocket();
        sockets.push(s);
        return s;
      },
    }));

  it('hands on parsed messages and pings every 30 s while open', () => {
    connect();
    sockets[0]!.open();
    sockets[0]!.onmessage?.({ data: '{"type":"log","line":"x"}' });
    sockets[0]!.onmessage?.({ data: 'not json' });
    expect(messages).toEqual([{ type: 'log', line: 'x' }]);
    vi.advanceTimersByTime(61_000);
    expect(sockets[0]!.sent).toEqual(['ping', 'ping']);
    expect(states).toEqual(['connecting', 'connected']);
  });

  it('reconnects after 1, 2, 3, 4 and 5 s, then gives up', () => {
    connect();
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      sockets.at(-1)!.drop();
      vi.advanceTimersByTime(attempt * 1000 - 1);
      expect(sockets).toHaveLength(attempt);
      vi.advanceTimersByTime(1);
      expect(sockets).toHaveLength(attempt + 1);
    }
    sockets.at(-1)!.drop();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(6);
    expect(states[0]).toBe('connecting');
    expect(states.slice(1).every((s) => s === 'reconnecting')).toBe(true);
  });

  it('does not come back after a message that ends the work', () => {
    client = new ExecutionSocket('ws://x/api/calibration/a/ws', { onMessage: (m) => messages.push(m), onState: (s) => states.push(s) }, {
      open: () => {
        const s = new FakeSocket();
        sockets.push(s);
        return s;
      },
      isFinal: (m) => (m as { status?: string }).status === 'completed',
    });
    sockets[0]!.open();
    sockets[0]!.onmessage?.({ data: '{"status":"running"}' });
    sockets[0]!.drop();
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(2);
    sockets[1]!.open();
    sockets[1]!.onmessage?.({ data: '{"status":"completed"}' });
    sockets[1]!.drop();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(2);
    expect(states.at(-1)).toBe('disconnected');
  });

  it('starts counting again once a connection opens', () => {
    connect();
    sockets[0]!.drop();
    vi.advanceTimersByTime(1000);
    sockets[1]!.open();
    sockets[1]!.drop();
    vi.advanceTimersByTime(1000);
    expect(sockets).toHaveLength(3);
  });

  it('reports nothing and reconnects never once disposed', () => {
    connect();
    sockets[0]!.open();
    client!.dispose();
    expect(sockets[0]!.closed).toBe(true);
    const before = states.length;
    sockets[0]!.onclose?.({});
    vi.advanceTimersByTime(10_000);
    expect(states).toHaveLength(before);
    expect(sockets).toHaveLength(1);
  });
});
