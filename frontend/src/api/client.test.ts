import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import {
  ApiError,
  buildQuery,
  createApiClient,
  DEFAULT_API_ORIGIN,
  detailText,
  errorMessage,
  resolveApiOrigin,
  resolveApiToken,
} from './client';

// A real loopback server that records each request and answers as the test path says:
// /status/{code}/{json|text}/{payload}.
interface Seen {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

let server: Server;
let origin = '';
const seen: Seen[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk: Buffer) => (body += chunk.toString()));
    req.on('end', () => {
      seen.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
      const match = /^\/status\/(\d+)\/(json|text)\/(.*)$/.exec((req.url ?? '').split('?')[0] ?? '');
      if (!match) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ status: 'ok', service: 'tolvane-api', version: '1.3.1' }));
        return;
      }
      const [, code, kind, payload] = match;
      res.writeHead(Number(code), { 'Content-Type': kind === 'json' ? 'application/json' : 'text/plain' });
      res.end(decodeURIComponent(payload ?? ''));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

afterEach(() => {
  seen.length = 0;
});

function last(): Seen {
  const request = seen.at(-1);
  if (!request) throw new Error('the server saw no request');
  return request;
}

describe('detailText', () => {
  it.each([
    ['a string detail, taken whole', { detail: 'Project not found' }, 'Project not found'],
    [
      'an object with message and errors',
      { detail: { message: 'Model is invalid', errors: ['Missing :StartDate', { message: 'Unknown process' }] } },
      'Model is invalid Missing :StartDate; Unknown process',
    ],
    ['an object with only errors', { detail: { errors: ['one', { code: 7 }] } }, 'one; {"code":7}'],
    ['an object with only a message', { detail: { message: 'Busy', errors: [] } }, 'Busy'],
    ['a list of msg entries and texts', { detail: [{ msg: 'field required' }, 'bad value'] }, 'field required; bad value'],
    ['a list entry without msg', { detail: [{ loc: ['body'] }] }, '{"loc":["body"]}'],
  ])('%s', (_name, body, expected) => {
    expect(detailText(body)).toBe(expected);
  });

  it.each([
    ['no body', undefined],
    ['a plain-text body', 'Forbidden'],
    ['a list body', [{ detail: 'x' }]],
    ['an object without detail', { error: 'x' }],
    ['an object detail with neither part', { detail: { code: 3 } }],
    ['a numeric detail', { detail: 42 }],
  ])('has none for %s', (_name, body) => {
    expect(detailText(body)).toBeUndefined();
  });
});

describe('errorMessage', () => {
  it.each([
    ['the detail text of a failed request', new ApiError('The Tolvane API answered 404', 404, {}, 'Project not found'), 'Project not found'],
    ['the plain-text refusal of the HTTP layer, trimmed', new ApiError('The Tolvane API answered 422', 422, 'Failed to deserialize the JSON body: missing field `project_id`\n'), 'Failed to deserialize the JSON body: missing field `project_id`'],
    ['the origin guard’s plain-text refusal', new ApiError('The Tolvane API answered 403 Forbidden', 403, 'Tolvane only accepts requests from its own app.'), 'Tolvane only accepts requests from its own app.'],
    ['the detail before a plain-text body', new ApiError('The Tolvane API answered 409', 409, 'ignored', 'Busy'), 'Busy'],
    ['the request error for a page too long to be a refusal', new ApiError('The Tolvane API answered 502', 502, `<html>${'x'.repeat(500)}</html>`), 'The Tolvane API answered 502'],
    ['the request error for a blank body', new ApiError('The Tolvane API answered 500', 500, '  \n'), 'The Tolvane API answered 500'],
    ['the request error for an answer without a body', new ApiError('The Tolvane API answered 500', 500, undefined), 'The Tolvane API answered 500'],
    ['the request error for a JSON body without detail', new ApiError('The Tolvane API answered 400', 400, { error: 'x' }), 'The Tolvane API answered 400'],
    ['the message of any other error', new Error('Network down'), 'Network down'],
    ['the fallback for an error without a message', new Error(''), 'Something went wrong'],
    ['the fallback for a thrown string', 'oops', 'Something went wrong'],
    ['the fallback for nothing', undefined, 'Something went wrong'],
  ])('gives %s', (_name, error, expected) => {
    expect(errorMessage(error)).toBe(expected);
  });

  it.each([
    ['the caller’s fallback for a failure that carries no text', 'timeout', 'Could not run the analysis.'],
    ['the answer’s detail before the caller’s fallback', new ApiError('The Tolvane API answered 400', 400, { detail: 'Too few values.' }, 'Too few values.'), 'Too few values.'],
    ['the plain-text refusal before the caller’s fallback', new ApiError('The Tolvane API answered 415', 415, 'Expected request with `Content-Type: application/json`'), 'Expected request with `Content-Type: application/json`'],
  ])('gives %s', (_name, error, expected) => {
    expect(errorMessage(error, 'Could not run the analysis.')).toBe(expected);
  });
});

describe('resolveApiOrigin', () => {
  const at = (href: string) => {
    const url = new URL(href);
    return { protocol: url.protocol, hostname: url.hostname, origin: url.origin };
  };

  it.each([
    ['an injected origin, trailing slashes removed', at('tolvane://localhost/index.html'), 'http://127.0.0.1:8123//', 'http://127.0.0.1:8123'],
    ['the page origin when served by the API', at('http://127.0.0.1:8000/project/abc'), undefined, 'http://127.0.0.1:8000'],
    ['the page origin on another port', at('http://localhost:41234/?token=x'), undefined, 'http://localhost:41234'],
    ['the default for a file address', at('file:///opt/tolvane/index.html'), undefined, DEFAULT_API_ORIGIN],
    ['the default for the shell scheme', at('tolvane://localhost/index.html'), undefined, DEFAULT_API_ORIGIN],
    ['the default for the shell host name', at('http://tolvane.localhost/'), undefined, DEFAULT_API_ORIGIN],
    ['the default without a location', undefined, undefined, DEFAULT_API_ORIGIN],
    ['the page origin when the injected value is empty', at('http://127.0.0.1:9000/'), '', 'http://127.0.0.1:9000'],
  ])('uses %s', (_name, location, injected, expected) => {
    expect(resolveApiOrigin(location, injected)).toBe(expected);
  });
});

describe('buildQuery', () => {
  it.each([
    ['nothing', undefined, ''],
    ['only absent values', { pair_id: undefined, period: null }, ''],
    ['lists with bracketed keys', { scenario_ids: ['a', 'b'], metrics: ['NSE'] }, '?scenario_ids%5B%5D=a&scenario_ids%5B%5D=b&metrics%5B%5D=NSE'],
    ['list entries that are absent skipped', { ids: ['a', null, undefined, 'b'] }, '?ids%5B%5D=a&ids%5B%5D=b'],
    ['booleans and numbers', { delete_files: false, limit: 10 }, '?delete_files=false&limit=10'],
    ['dates in ISO form', { since: new Date(Date.UTC(2020, 0, 2, 3, 4, 5)) }, '?since=2020-01-02T03:04:05.000Z'],
    ['reserved characters', { path: 'C:/x y,$&=[1]' }, '?path=C:%2Fx+y,$%26%3D%5B1%5D'],
  ])('writes %s', (_name, query, expected) => {
    expect(buildQuery(query)).toBe(expected);
  });
});

describe('requests', () => {
  it('sends the token as a bearer header on every request when one is given', async () => {
    const client = createApiClient({ origin, token: 'launch-token' });
    await client.get('/api/health');
    expect(last().headers.authorization).toBe('Bearer launch-token');
    await client.post('/api/projects', { name: 'Bow' });
    expect(last()).toMatchObject({ method: 'POST', url: '/api/projects', body: '{"name":"Bow"}' });
    expect(last().headers).toMatchObject({ authorization: 'Bearer launch-token', 'content-type': 'application/json' });
  });

  it('sends the version a write was read at as a strong If-Match tag, and none without one', async () => {
    const client = createApiClient({ origin });
    const form = new FormData();
    form.append('file', new Blob(['x']), 'model.rvp');
    await client.post('/api/models/p/upload', form, { ifMatch: 'abc123' });
    expect(last().headers['if-match']).toBe('"abc123"');
    await client.post('/api/models/p/upload', form);
    expect(last().headers['if-match']).toBeUndefined();
  });

  it('sends no authorization without a token and no content type without a body', async () => {
    const client = createApiClient({ origin });
    await expect(client.get('/api/health', { query: { limit: 5 } })).resolves.toEqual({
      status: 'ok',
      service: 'tolvane-api',
      version: '1.3.1',
    });
    expect(last().url).toBe('/api/health?limit=5');
    expect(last().headers.authorization).toBeUndefined();
    expect(last().headers['content-type']).toBeUndefined();
  });

  it.each([
    ['a JSON detail', 404, 'json', { detail: 'Project not found' }, 'Project not found', 'Project not found'],
    ['a JSON detail object', 409, 'json', { detail: { message: 'Busy', errors: ['run active'] } }, 'Busy run active', 'Busy run active'],
    ['a plain-text refusal', 403, 'text', 'Tolvane only accepts requests from its own app.', 'Tolvane only accepts requests from its own app.', undefined],
    ['an error without a body', 500, 'text', '', 'The Tolvane API answered 500 Internal Server Error', undefined],
  ])('turns an answer with %s into an ApiError', async (_name, status, kind, payload, shown, apiMessage) => {
    const client = createApiClient({ origin });
    const raw = typeof payload === 'string' ? payload : JSON.stringify(payload);
    const error = await client.get(`/status/${status}/${kind}/${encodeURIComponent(raw)}`).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, apiMessage });
    expect(errorMessage(error)).toBe(shown);
  });

  it('reports an unreachable API with its address', async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const deadOrigin = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const error = await createApiClient({ origin: deadOrigin }).get('/api/health').catch((e: unknown) => e);
    expect(error).toMatchObject({ status: 0 });
    expect(errorMessage(error)).toContain(`Tolvane's server can't be reached at ${deadOrigin}`);
  });

  it.each([
    ['http://127.0.0.1:8000', 'secret/+', '/api/execution/ws/r1', 'ws://127.0.0.1:8000/api/execution/ws/r1?token=secret%2F%2B'],
    ['https://127.0.0.1:8000', 't', '/api/calibration/c1/ws?from=3', 'wss://127.0.0.1:8000/api/calibration/c1/ws?from=3&token=t'],
    ['http://127.0.0.1:8000', undefined, '/api/execution/ws/r1', 'ws://127.0.0.1:8000/api/execution/ws/r1'],
  ])('builds WebSocket addresses on %s with token %s', (base, token, path, expected) => {
    expect(createApiClient({ origin: base, token }).webSocketUrl(path)).toBe(expected);
  });
});

describe('the shared client', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  async function loadWith(page: Partial<Window>) {
    vi.stubGlobal('window', page);
    vi.resetModules();
    return import('./client');
  }

  it('takes the injected origin and token of the desktop window', async () => {
    const module = await loadWith({
      location: new URL('tolvane://localhost/index.html') as unknown as Location,
      __RAVEN_API_ORIGIN__: `${origin}/`,
      __TOLVANE_API_TOKEN__: 'desktop-token',
    });
    expect(module.API_ORIGIN).toBe(origin);
    expect(module.WS_ORIGIN).toBe(origin.replace('http', 'ws'));
    await module.serviceApi.health();
    expect(last()).toMatchObject({ method: 'GET', url: '/api/health' });
    expect(last().headers.authorization).toBe('Bearer desktop-token');
  });

  it('uses the page origin in browser mode and keeps the address token for the session', async () => {
    const stored = new Map<string, string>();
    const replaced: string[] = [];
    const module = await loadWith({
      location: new URL(`${origin}/project/p1?token=abc#top`) as unknown as Location,
      sessionStorage: {
        getItem: (key: string) => stored.get(key) ?? null,
        setItem: (key: string, value: string) => void stored.set(key, value),
      } as Storage,
      history: { state: null, replaceState: (_s: unknown, _t: string, url: string) => void replaced.push(url) } as unknown as History,
    });
    expect(module.API_ORIGIN).toBe(origin);
    await module.serviceApi.health();
    expect(last().headers.authorization).toBe('Bearer abc');
    expect(stored.get('tolvane:api-token')).toBe('abc');
    expect(replaced).toEqual(['/project/p1#top']);
    expect(module.http.webSocketUrl('/api/execution/ws/r1')).toBe(`${origin.replace('http', 'ws')}/api/execution/ws/r1?token=abc`);
  });

  it('sends no header in a browser page without a token', async () => {
    const module = await loadWith({ location: new URL(`${origin}/`) as unknown as Location });
    await module.serviceApi.health();
    expect(last().headers.authorization).toBeUndefined();
  });

  it.each([
    ['the API origin inside the desktop shell', { __RAVEN_API_ORIGIN__: 'http://127.0.0.1:8123', desktopAPI: {} }, 'http://127.0.0.1:8123/legal/NOTICE'],
    ['a relative address in a browser', {}, '/legal/NOTICE'],
  ])('addresses the embedded documents with %s', async (_name, extra, expected) => {
    const module = await loadWith({ location: new URL('http://127.0.0.1:9000/') as unknown as Location, ...extra } as Partial<Window>);
    expect(module.legalDocumentUrl('NOTICE')).toBe(expected);
  });
});

describe('resolveApiToken', () => {
  it.each([
    ['the injected token first', 'abc', '?token=url', 'kept', 'abc'],
    ['the address token of browser mode', undefined, '?token=url&x=1', 'kept', 'url'],
    ['the token kept for the session', undefined, '', 'kept', 'kept'],
    ['nothing from an empty injected value', '', '', undefined, undefined],
    ['nothing from a non-text injected value', 42, '?other=1', undefined, undefined],
  ])('takes %s', (_name, injected, search, stored, expected) => {
    expect(resolveApiToken(injected, search, stored)).toBe(expected);
  });
});
