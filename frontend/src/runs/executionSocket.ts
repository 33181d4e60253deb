// Following one run (or calibration) over its WebSocket: every message parsed and handed
// on, "ping" every 30 s while open, and after a close up to five new attempts, 1 to 5 s
// apart, unless the last message said the work is over.

export type ConnectionState = 'connecting' | 'connected' | 'reconnecting' | 'disconnected';

export interface SocketHandlers {
  onMessage(message: unknown): void;
  onState(state: ConnectionState): void;
}

/** The members of the browser's WebSocket this client uses; tests hand in their own. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface SocketOptions {
  open?(url: string): SocketLike;
  pingMs?: number;
  retryStepMs?: number;
  maxAttempts?: number;
  /** A message after which the server ends the socket on purpose; no new attempt follows. */
  isFinal?(message: unknown): boolean;
}

const OPEN = 1;

export class ExecutionSocket {
  private socket: SocketLike | null = null;
  private attempts = 0;
  private disposed = false;
  private ping: ReturnType<typeof setInterval> | undefined;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private readonly open: (url: string) => SocketLike;
  private readonly pingMs: number;
  private readonly retryStepMs: number;
  private readonly maxAttempts: number;
  private readonly isFinal: (message: unknown) => boolean;
  private finished = false;

  constructor(
    private readonly url: string,
    private readonly handlers: SocketHandlers,
    options: SocketOptions = {},
  ) {
    this.open = options.open ?? ((address) => new WebSocket(address) as unknown as SocketLike);
    this.pingMs = options.pingMs ?? 30_000;
    this.retryStepMs = options.retryStepMs ?? 1000;
    this.maxAttempts = options.maxAttempts ?? 5;
    this.isFinal = options.isFinal ?? (() => false);
    this.connect('connecting');
  }

  /** Removes every handler and closes the socket; nothing is reported afterwards. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    clearInterval(this.ping);
    clearTimeout(this.retry);
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    try {
      socket.close();
    } catch {
      /* already closed */
    }
  }

  private connect(state: ConnectionState): void {
    this.handlers.onState(state);
    let socket: SocketLike;
    try {
      socket = this.open(this.url);
    } catch {
      this.closed();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.attempts = 0;
      clearInterval(this.ping);
      this.ping = setInterval(() => {
        if (socket.readyState === OPEN) socket.send('ping');
      }, this.pingMs);
      this.handlers.onState('connected');
    };
    socket.onmessage = (event) => {
      const parsed = parse(event.data);
      if (parsed === undefined) return;
      this.finished = this.isFinal(parsed);
      this.handlers.onMessage(parsed);
    };
    socket.onclose = () => this.closed();
    socket.onerror = () => {
      /* a close follows */
    };
  }

  private closed(): void {
    clearInterval(this.ping);
    if (this.disposed) return;
    this.socket = null;
    if (this.finished) {
      this.handlers.onState('disconnected');
      return;
    }
    this.handlers.onState('reconnecting');
    if (this.attempts >= this.maxAttempts) return;
    this.attempts += 1;
    this.retry = setTimeout(() => this.connect('reconnecting'), this.retryStepMs * this.attempts);
  }
}

function parse(data: unknown): unknown {
  if (typeof data !== 'string') return undefined;
  try {
    return JSON.parse(data) as unknown;
  } catch {
    console.warn('The socket sent text that is not JSON:', data);
    return undefined;
  }
}
