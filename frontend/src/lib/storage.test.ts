import { afterEach, describe, expect, it, vi } from 'vitest';

import { acceptTextList, acceptTextMap, readJson, readText, removeKey, writeJson, writeText } from './storage';

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, String(v)),
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
    key: (i) => [...items.keys()][i] ?? null,
    get length() {
      return items.size;
    },
  };
}

const throwing = (): Storage => {
  const fail = () => {
    throw new DOMException('denied', 'SecurityError');
  };
  return { getItem: fail, setItem: fail, removeItem: fail, clear: fail, key: fail, length: 0 } as unknown as Storage;
};

afterEach(() => vi.unstubAllGlobals());

describe('storage', () => {
  it('reads back what it wrote, per area', () => {
    vi.stubGlobal('window', { localStorage: memoryStorage(), sessionStorage: memoryStorage() });
    writeJson('k', ['a', 1, 'b']);
    writeText('s', 'session', 'session');
    expect(readJson('k', acceptTextList, [])).toEqual(['a', 'b']);
    expect(readText('s', 'session')).toBe('session');
    expect(readText('s')).toBeUndefined();
    removeKey('k');
    expect(readJson('k', acceptTextList, ['fallback'])).toEqual(['fallback']);
  });

  it.each([
    ['text that is not JSON', '{not json', acceptTextList],
    ['JSON of the wrong shape', '{"a": 1}', acceptTextList],
    ['a map that is a list', '["x"]', acceptTextMap],
  ])('falls back to the default for %s', (_name, stored, accept) => {
    vi.stubGlobal('window', { localStorage: memoryStorage() });
    writeText('k', stored);
    expect(readJson('k', accept as (v: unknown) => unknown, 'default')).toBe('default');
  });

  it('drops non-text members of a stored map', () => {
    vi.stubGlobal('window', { localStorage: memoryStorage() });
    writeJson('m', { a: '2024-01-01T00:00:00Z', b: 5 });
    expect(readJson('m', acceptTextMap, {})).toEqual({ a: '2024-01-01T00:00:00Z' });
  });

  it.each([
    ['storage that throws on every call', () => ({ localStorage: throwing() })],
    ['a window whose storage getter throws', () => Object.defineProperty({}, 'localStorage', { get: () => { throw new Error('blocked'); } })],
    ['no window at all', () => undefined],
  ])('survives %s', (_name, page) => {
    vi.stubGlobal('window', page());
    expect(() => writeJson('k', [1])).not.toThrow();
    expect(() => removeKey('k')).not.toThrow();
    expect(readJson('k', acceptTextList, ['default'])).toEqual(['default']);
    expect(readText('k')).toBeUndefined();
  });

  it('drops a value that cannot be written as JSON', () => {
    const local = memoryStorage();
    vi.stubGlobal('window', { localStorage: local });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    writeJson('c', cyclic);
    expect(local.length).toBe(0);
  });
});
