import { describe, expect, it } from 'vitest';

import { engineBadge } from './sections/EngineSection';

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
});
