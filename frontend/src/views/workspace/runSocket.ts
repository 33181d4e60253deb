// Following a run over its WebSocket: output lines as they come, a ping every 30 s, and up
// to five reconnections after a close.
import { useEffect, useRef, useState } from 'react';

import { executionApi } from '../../api/execution';

export const MAX_LINES = 5001;
const PING_MS = 30_000;
const MAX_RECONNECTS = 5;

/** The output lines one socket message carries. */
export function linesOfMessage(data: unknown): string[] {
  if (typeof data !== 'string') return [];
  try {
    const message = JSON.parse(data) as Record<string, unknown>;
    if (typeof message !== 'object' || message === null) return [String(message)];
    for (const key of ['line', 'log', 'output']) if (typeof message[key] === 'string') return [message[key] as string];
    if (Array.isArray(message.lines)) return message.lines.filter((l): l is string => typeof l === 'string');
    return [];
  } catch {
    return data === 'pong' ? [] : data.split('\n');
  }
}

export function useRunSocket(executionId: string | undefined, onMessage?: (data: unknown) => void) {
  const [lines, setLines] = useState<string[]>([]);
  const [connected, setConnected] = useState(false);
  const handler = useRef(onMessage);
  handler.current = onMessage;

  useEffect(() => {
    setLines([]);
    setConnected(false);
    if (!executionId || typeof WebSocket === 'undefined') return undefined;
    let socket: WebSocket | null = null;
    let attempts = 0;
    let closed = false;
    let ping: ReturnType<typeof setInterval> | undefined;
    let retry: ReturnType<typeof setTimeout> | undefined;

    const connect = () => {
      socket = new WebSocket(executionApi.socketUrl(executionId));
      socket.onopen = () => {
        attempts = 0;
        setConnected(true);
        ping = setInterval(() => socket?.readyState === WebSocket.OPEN && socket.send('ping'), PING_MS);
      };
      socket.onmessage = (event) => {
        handler.current?.(event.data);
        const added = linesOfMessage(event.data);
        if (added.length > 0) setLines((old) => [...old, ...added].slice(-MAX_LINES));
      };
      socket.onclose = () => {
        setConnected(false);
        clearInterval(ping);
        if (closed || attempts >= MAX_RECONNECTS) return;
        attempts += 1;
        retry = setTimeout(connect, 1000 * attempts);
      };
    };
    connect();
    return () => {
      closed = true;
      clearInterval(ping);
      clearTimeout(retry);
      socket?.close();
    };
  }, [executionId]);

  return { lines, connected };
}
