// Display forms shared by the pages.

/** A number as a whole number with no decimals (halves round away from zero). */
export function wholeNumber(value: number): string {
  return value.toFixed(0);
}

/** An RFC 3339 time as a local date and time in the web view's locale. */
export function localDateTime(value: string): string {
  return new Date(value).toLocaleString();
}

/**
 * A score as the user typed it: null for an empty field, undefined when it is
 * not a number. A decimal comma is read as the decimal point ("8,5" is 8.5).
 * A number field bound to state hands over a number (or null while empty)
 * instead of its text.
 */
export function parseScore(typed: string | number | null | undefined): number | null | undefined {
  if (typeof typed === 'number') return Number.isFinite(typed) ? typed : undefined;
  const text = (typed ?? '').trim();
  if (!text) return null;
  const value = Number(text.replaceAll(',', '.'));
  return Number.isFinite(value) ? value : undefined;
}
