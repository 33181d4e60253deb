// What a view says when a call fails: the answer's "detail", else the plain text the HTTP
// layer refuses a request with, else the client's own message.
import { ApiError, errorMessage } from './client';

/** The longest refusal text shown whole; anything longer is an HTML page or a dump. */
const LONGEST_REFUSAL = 400;

export function refusalText(error: unknown, fallback?: string): string {
  if (error instanceof ApiError && !error.apiMessage && typeof error.body === 'string') {
    const text = error.body.trim();
    if (text !== '' && text.length <= LONGEST_REFUSAL) return text;
  }
  return errorMessage(error, fallback);
}
