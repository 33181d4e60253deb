import { describe, expect, it } from 'vitest';

import { engineBadge, statusLine } from './sections/EngineSection';

describe('the engine status badge', () => {
  it('says a tested path works before it is saved, and the saved state after', () => {
    const tested = { path: '/opt/raven/Raven', ok: true };
    expect(engineBadge(false, '', '/opt/raven/Raven', tested)).toEqual({ label: 'Works · not saved', color: 'blue' });
    expect(engineBadge(false, '', '/opt/raven/Raven', { ...tested, ok: false })).toEqual({ label: 'Test failed', color: 'red' });
    // Saved: the server's own state again.
    expect(engineBadge(true, '/opt/raven/Raven', '/opt/raven/Raven', tested)).toEqual({ label: 'Found', color: 'teal' });
    // Edited after the test: the test no longer speaks for the field.
    expect(engineBadge(false, '', '/opt/raven/Raven2', tested)).toEqual({ label: 'Not found', color: 'gray' });
  });

  it('keeps the line beside the badge about the same path', () => {
    const saved = { available: false, configured_path: '/old/Raven', message: 'Raven executable not found' };
    const tested = { path: '/opt/raven/Raven', ok: true };
    expect(statusLine(saved, '/opt/raven/Raven', tested)).toBe('The tested path works; save it to use it.');
    expect(statusLine(saved, '/opt/raven/Raven', { ...tested, ok: false })).toBe('The tested path failed the test; the saved setting stays in use.');
    // A program that ran but is not the engine is not said not to run.
    const notRaven = { ...tested, ok: false, message: "This program ran but doesn't look like Raven; choose the Raven executable (Raven.exe on Windows)" };
    expect(statusLine(saved, '/opt/raven/Raven', notRaven)).toBe(
      "The tested path failed the test: This program ran but doesn't look like Raven; choose the Raven executable (Raven.exe on Windows). The saved setting stays in use.",
    );
    // Edited after the test, or no test: the saved path's own state.
    expect(statusLine(saved, '/opt/raven/Raven2', tested)).toBe('Raven executable not found');
    expect(statusLine({ ...saved, available: true, version: '4.12', message: '' })).toBe('Version 4.12');
  });
});
