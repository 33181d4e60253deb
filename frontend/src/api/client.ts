// The one way the interface reaches the local API: the origin, the token, JSON requests,
// and the text a view shows for a failed call.
import { readText, STORAGE_KEYS, writeText } from '../lib/storage';

export interface PageLocation {
  protocol: string;
  hostname: string;
  origin: string;
}

/** Host name of the pages the desktop shell serves itself. */
export const DESKTOP_PAGE_HOST = 'tolvane.localhost';
/** The API's default address, for pages that are not served by the API. */
export const DEFAULT_API_ORIGIN = 'http://127.0.0.1:8000';

export function resolveApiOrigin(location: PageLocation | undefined, injected: unknown): string {
  if (typeof injected === 'string' && injected !== '') return injected.replace(/\/+$/, '');
  if (
    !location?.hostname ||
    (location.protocol !== 'http:' && location.protocol !== 'https:') ||
    location.hostname === DESKTOP_PAGE_HOST
  ) {
    return DEFAULT_API_ORIGIN;
  }
  return location.origin;
}

/**
 * The per-launch token: the desktop window injects it; browser mode opens the page with
 * "?token=", which is kept for the session so that later navigations still carry it.
 */
export function resolveApiToken(injected: unknown, search = '', stored?: string): string | undefined {
  if (typeof injected === 'string' && injected !== '') return injected;
  const fromAddress = new URLSearchParams(search).get('token');
  if (fromAddress) return fromAddress;
  return stored || undefined;
}

const page = typeof window === 'undefined' ? undefined : window;

export const API_ORIGIN = resolveApiOrigin(page?.location, page?.__RAVEN_API_ORIGIN__);
export const WS_ORIGIN = API_ORIGIN.replace(/^http/, 'ws');
const API_TOKEN = resolveApiToken(
  page?.__TOLVANE_API_TOKEN__,
  page?.location?.search ?? '',
  readText(STORAGE_KEYS.apiToken, 'session'),
);
rememberBrowserToken();

/** Keeps an address token for the session and takes it out of the address bar. */
function rememberBrowserToken(): void {
  if (!page?.location || page.__TOLVANE_API_TOKEN__ || !API_TOKEN) return;
  writeText(STORAGE_KEYS.apiToken, API_TOKEN, 'session');
  try {
    const url = new URL(page.location.href);
    if (!url.searchParams.has('token')) return;
    url.searchParams.delete('token');
    page.history?.replaceState(page.history.state, '', `${url.pathname}${url.search}${url.hash}`);
  } catch {
    /* an address we cannot rewrite keeps its token */
  }
}

/** Inside the desktop shell the embedded documents come from the API; in a browser from the page's own server. */
export function legalDocumentUrl(name: string): string {
  return page?.desktopAPI || page?.__RAVEN_API_ORIGIN__ ? `${API_ORIGIN}/legal/${name}` : `/legal/${name}`;
}

// ---------------------------------------------------------------------------------------
// Error text

/** A request that failed: no answer, or an answer whose status is not 2xx. */
export class ApiError extends Error {
  constructor(
    message: string,
    /** 0 when the API could not be reached. */
    readonly status: number,
    readonly body: unknown,
    /** The answer's "detail" as text, when it has one. */
    readonly apiMessage?: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function textForm(value: unknown): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value) ?? String(value);
}

function errorEntryText(entry: unknown): string {
  if (typeof entry === 'string') return entry;
  if (isRecord(entry) && typeof entry.message === 'string') return entry.message;
  return textForm(entry);
}

/** The error text of an answer body, or undefined when it has none. */
export function detailText(body: unknown): string | undefined {
  if (!isRecord(body)) return undefined;
  const detail = body.detail;
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    return detail.map((entry) => (isRecord(entry) && 'msg' in entry ? textForm(entry.msg) : textForm(entry))).join('; ');
  }
  if (isRecord(detail)) {
    const parts: string[] = [];
    if (typeof detail.message === 'string') parts.push(detail.message);
    if (Array.isArray(detail.errors) && detail.errors.length > 0) parts.push(detail.errors.map(errorEntryText).join('; '));
    return parts.length > 0 ? parts.join(' ') : undefined;
  }
  return undefined;
}

/** The longest plain-text refusal shown whole; anything longer is an HTML page or a dump. */
const LONGEST_REFUSAL = 400;

/** The server's own sentence for a refusal: its "detail", else the HTTP layer's plain text. */
function refusalSentence(error: ApiError): string | undefined {
  if (error.apiMessage) return error.apiMessage;
  if (typeof error.body !== 'string') return undefined;
  const text = error.body.trim();
  return text !== '' && text.length <= LONGEST_REFUSAL ? text : undefined;
}

/**
 * The text a view shows for any failed call: the server's refusal where it gave one, else the
 * error's own message, else the fallback.
 */
export function errorMessage(error: unknown, fallback = 'Something went wrong'): string {
  const refusal = error instanceof ApiError ? refusalSentence(error) : undefined;
  if (refusal) return refusal;
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}

// ---------------------------------------------------------------------------------------
// Requests

export type QueryValue = string | number | boolean | Date | null | undefined;
export type Query = Record<string, QueryValue | readonly QueryValue[]>;

function encodeQueryPart(text: string): string {
  return encodeURIComponent(text).replace(/%3A/gi, ':').replace(/%24/g, '$').replace(/%2C/gi, ',').replace(/%20/g, '+');
}

function queryValueText(value: Exclude<QueryValue, null | undefined>): string {
  return value instanceof Date ? value.toISOString() : String(value);
}

/** "?a=1&b%5B%5D=x&b%5B%5D=y", or "" when nothing is left after dropping null and absent values. */
export function buildQuery(query: Query | undefined): string {
  const pairs: string[] = [];
  for (const [key, value] of Object.entries(query ?? {})) {
    const values = Array.isArray(value) ? value : [value];
    const name = encodeQueryPart(Array.isArray(value) ? `${key}[]` : key);
    for (const v of values as readonly QueryValue[]) {
      if (v !== null && v !== undefined) pairs.push(`${name}=${encodeQueryPart(queryValueText(v))}`);
    }
  }
  return pairs.length > 0 ? `?${pairs.join('&')}` : '';
}

export interface RequestOptions {
  query?: Query;
  /** Sent as JSON, or as multipart when it is a FormData. */
  body?: unknown;
  signal?: AbortSignal;
  /** Answer read as bytes instead of JSON. */
  raw?: boolean;
  /** The version the caller read, sent as If-Match: a write over a newer version is refused. */
  ifMatch?: string;
}

export interface ClientConfig {
  origin: string;
  token?: string | undefined;
}

function parseBody(text: string): unknown {
  if (text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

function statusMessage(response: Response): string {
  const reason = response.statusText ? ` ${response.statusText}` : '';
  return `The Tolvane API answered ${response.status}${reason}`;
}

export function createApiClient(config: ClientConfig) {
  async function request<T>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
    const headers = new Headers();
    if (config.token) headers.set('Authorization', `Bearer ${config.token}`);
    if (options.ifMatch) headers.set('If-Match', `"${options.ifMatch}"`);
    let body: BodyInit | undefined;
    if (options.body instanceof FormData) {
      body = options.body;
    } else if (options.body !== undefined) {
      headers.set('Content-Type', 'application/json');
      body = JSON.stringify(options.body);
    }
    let response: Response;
    try {
      response = await fetch(`${config.origin}${path}${buildQuery(options.query)}`, {
        method,
        headers,
        body,
        signal: options.signal,
      });
    } catch (cause) {
      if (cause instanceof DOMException && cause.name === 'AbortError') throw cause;
      const reason = cause instanceof Error ? cause.message : String(cause);
      throw new ApiError(`Tolvane's server can't be reached at ${config.origin} (${reason}).`, 0, undefined);
    }
    if (options.raw && response.ok) return (await response.blob()) as T;
    const answer = parseBody(await response.text());
    if (!response.ok) {
      const detail = detailText(answer);
      throw new ApiError(detail || statusMessage(response), response.status, answer, detail);
    }
    return answer as T;
  }

  return {
    request,
    get: <T>(path: string, options?: RequestOptions) => request<T>('GET', path, options),
    post: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('POST', path, { ...options, body }),
    put: <T>(path: string, body?: unknown, options?: RequestOptions) => request<T>('PUT', path, { ...options, body }),
    delete: <T>(path: string, options?: RequestOptions) => request<T>('DELETE', path, options),
    /** A WebSocket address on the API; the token travels in the query, as headers cannot. */
    webSocketUrl(path: string): string {
      const url = `${config.origin.replace(/^http/, 'ws')}${path}`;
      if (!config.token) return url;
      return `${url}${path.includes('?') ? '&' : '?'}token=${encodeURIComponent(config.token)}`;
    },
  };
}

export type ApiClient = ReturnType<typeof createApiClient>;

/** The shared client of the interface. */
export const http: ApiClient = createApiClient({ origin: API_ORIGIN, token: API_TOKEN });

// ---------------------------------------------------------------------------------------
// Operations

export interface HealthAnswer {
  status: string;
  service: string;
  version: string;
}

export const serviceApi = {
  health: (signal?: AbortSignal) => http.get<HealthAnswer>('/api/health', { signal }),
};
