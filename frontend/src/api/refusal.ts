// What a view says when a call fails: the answer's "detail", else the plain text the HTTP
// layer refuses a request with, else the client's own message.
import { ApiError, errorMessage } from './client';
import { isMissingRoute } from './queryClient';

/** The longest refusal text shown whole; anything longer is an HTML page or a dump. */
const LONGEST_REFUSAL = 400;

export function refusalText(error: unknown): string {
  if (error instanceof ApiError && !error.apiMessage && typeof error.body === 'string') {
    const text = error.body.trim();
    if (text !== '' && text.length <= LONGEST_REFUSAL) return text;
  }
  return errorMessage(error);
}

/**
 * Whether the route is not part of this build. A POST whose path also fits a route with a
 * path parameter (POST /api/scenarios/compare beside /api/scenarios/{id}) is answered 405.
 */
export const isAbsentRoute = (error: unknown): boolean => isMissingRoute(error) || (error instanceof ApiError && error.status === 405);
