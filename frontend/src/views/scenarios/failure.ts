import { ApiError, errorMessage } from '../../api/client';

/** The server's "detail", or the plain text of a refused request, or the client's own text. */
export function failureText(error: unknown): string {
  if (error instanceof ApiError && !error.apiMessage && typeof error.body === 'string' && error.body.trim() !== '' && error.status >= 400 && error.status < 500) {
    return error.body.trim().slice(0, 400);
  }
  return errorMessage(error);
}
