// The types of typed_number.js, a plain script that the web portal's page carries too.

/** A number as typed: null for an empty entry, undefined for one that is no number. */
export function readTypedNumber(typed: string | number | null | undefined): number | null | undefined;

/** "above" a task's maximum, "below" zero, or null within it (and for no score). */
export function scoreOutsideRange(points: number | null, maxPoints: number): 'above' | 'below' | null;
