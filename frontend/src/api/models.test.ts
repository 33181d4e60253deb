import { describe, expect, it } from 'vitest';

import { ApiError } from './client';
import { encodingLabel, encodingRefusal, versionConflict } from './models';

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

describe('a save from a version the file no longer has', () => {
  const detail = {
    message: 'model.rvp was changed elsewhere since it was opened; nothing was saved.',
    code: 'version_conflict',
    filename: 'model.rvp',
    current_version: '0123456789abcdef',
  };

  it('is read from the 409 the server answers, with the version the file has now', () => {
    expect(versionConflict(new ApiError('x', 409, { detail }, detail.message))).toEqual({
      message: detail.message,
      currentVersion: '0123456789abcdef',
    });
    expect(versionConflict(new ApiError('x', 409, { detail: { ...detail, current_version: null } }))).toEqual({
      message: detail.message,
      currentVersion: null,
    });
  });

  it.each([
    ['a refusal of the encoding', new ApiError('x', 409, { detail: { ...detail, code: 'encoding_cannot_hold' } })],
    ['a refusal while work runs', new ApiError('x', 409, { detail: 'A scenario batch of this project is running' })],
    ['another status', new ApiError('x', 400, { detail })],
    ['any other error', new Error('offline')],
  ])('is not %s', (_, error) => {
    expect(versionConflict(error)).toBeNull();
  });
});
