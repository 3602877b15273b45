/** The text of a failure: native commands reject with their text, page code with an Error. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message
  return typeof e === 'string' ? e : String(e)
}
