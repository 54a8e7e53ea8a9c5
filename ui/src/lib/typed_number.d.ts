// The types of typed_number.js, a plain script that the web portal's page carries too.

/** A number as typed in the marks of `language`: null for an empty entry, undefined for one that is no number. */
export function readTypedNumber(typed: string | number | null | undefined, language: string | null | undefined): number | null | undefined;

/** A number as a field shows it for editing in `language`, reading back as the same number; "" for none. */
export function writeTypedNumber(value: number | null, language: string | null | undefined): string;

/** "above" a task's maximum, "below" zero, or null within it (and for no score). */
export function scoreOutsideRange(points: number | null, maxPoints: number): 'above' | 'below' | null;
