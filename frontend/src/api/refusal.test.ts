import { describe, expect, it } from 'vitest';

import { ApiError } from './client';
import { refusalText } from './refusal';

describe('the text of a failed call', () => {
  it.each([
    ['the answer’s detail', new ApiError('The Tolvane API answered 400', 400, { detail: 'Select scenarios to compare.' }, 'Select scenarios to compare.'), 'Select scenarios to compare.'],
    ['a plain-text refusal of the HTTP layer', new ApiError('The Tolvane API answered 422', 422, 'Failed to deserialize the JSON body: missing field `project_id`\n'), 'Failed to deserialize the JSON body: missing field `project_id`'],
    ['the client’s message for a page of text too long to be a refusal', new ApiError('The Tolvane API answered 502', 502, `<html>${'x'.repeat(500)}</html>`), 'The Tolvane API answered 502'],
    ['the client’s message for an empty body', new ApiError('The Tolvane API answered 500', 500, undefined), 'The Tolvane API answered 500'],
    ['any other error’s message', new Error('offline'), 'offline'],
  ])('is %s', (_, error, text) => {
    expect(refusalText(error)).toBe(text);
  });

  it.each([
    ['the caller’s fallback for a failure that carries no text', 'timeout', 'Could not run the analysis.', 'Could not run the analysis.'],
    ['the answer’s detail before the caller’s fallback', new ApiError('The Tolvane API answered 400', 400, { detail: 'Too few values.' }, 'Too few values.'), 'Could not run the analysis.', 'Too few values.'],
    ['the general sentence for a failure without text when no fallback is given', 'timeout', undefined, 'Something went wrong'],
  ])('is %s', (_, error, fallback, text) => {
    expect(refusalText(error, fallback)).toBe(text);
  });

  it('is the server’s sentence for a 404 of a removed project, not a missing feature', () => {
    const gone = new ApiError('The Tolvane API answered 404', 404, { detail: 'Project not found' }, 'Project not found');
    expect(refusalText(gone)).toBe('Project not found');
  });
});
