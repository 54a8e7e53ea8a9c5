// The types of date_forms.js, a plain script that the web portal's page carries too.

/** A date's day where the user is: "2026-12-17" in English, "17/12/2026" in Spanish. */
export function dayText(date: Date, language: string | null | undefined): string;

/** A date's day and time to the minute where the user is: "2026-12-17 17:31" in English, "17/12/2026 17:31" in Spanish. */
export function minuteText(date: Date, language: string | null | undefined): string;

/** A typed day as a calendar date ("2026-12-17"): null for an empty field, undefined for one that is no day. */
export function readTypedDay(typed: string, language: string | null | undefined): string | null | undefined;

/** A typed day and time to the minute where the user is: null for an empty field, undefined for one that is no time. */
export function readTypedMinute(typed: string, language: string | null | undefined): Date | null | undefined;
