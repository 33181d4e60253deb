import { describe, expect, it } from 'vitest';

import { ApiError } from './client';
import { encodingLabel, encodingRefusal } from './models';

describe('a save the file encoding cannot hold', () => {
  const detail = {
    message: 'model.rvi is saved in windows-1252, which can’t hold “→”. Save it as UTF-8 instead, or remove the character.',
    code: 'encoding_cannot_hold',
    encoding: 'windows-1252',
    character: '→',
  };

  it('is read from the 409 the server answers', () => {
    expect(encodingRefusal(new ApiError('x', 409, { detail }, detail.message))).toEqual({
      message: detail.message,
      encoding: 'windows-1252',
      character: '→',
    });
  });

  it.each([
    ['another conflict', new ApiError('x', 409, { detail: 'Scenario is running' }, 'Scenario is running')],
    ['another status', new ApiError('x', 400, { detail }, detail.message)],
    ['another code', new ApiError('x', 409, { detail: { ...detail, code: 'other' } })],
    ['any other error', new Error('offline')],
  ])('is not %s', (_, error) => {
    expect(encodingRefusal(error)).toBeNull();
  });

  it('names the encodings as the editor shows them', () => {
    expect(encodingLabel('windows-1252')).toBe('Windows-1252 (Latin-1)');
    expect(encodingLabel('utf-8')).toBe('UTF-8');
    expect(encodingLabel(undefined)).toBe('UTF-8');
  });
});
