/** Lower case, a leading ":" dropped, every run of other characters than letters and digits as "-", trimmed. */
export function slug(name: string): string {
  return name
    .toLowerCase()
    .replace(/^:/, '')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
}
