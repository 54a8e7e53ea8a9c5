// Display forms shared by the pages.

/** A number as a whole number with no decimals (halves round away from zero). */
export function wholeNumber(value: number): string {
  return value.toFixed(0);
}

/** An RFC 3339 time as a local date and time in the web view's locale. */
export function localDateTime(value: string): string {
  return new Date(value).toLocaleString();
}
