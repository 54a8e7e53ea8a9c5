// Display forms shared by the pages: dates, times, numbers and amounts in
// the form of the interface's language ("2026-12-17 17:31" and "8.5" in
// English, "17/12/2026 17:31" and "8,5" in Spanish), and the reading of
// typed days and the reading and writing of typed numbers, all in the
// interface's language.
import { dayText, minuteText, readTypedDay, readTypedMinute } from './date_forms.js';
import { getLocale } from './i18n.svelte';
import { readTypedNumber, writeTypedNumber } from './typed_number.js';

/**
 * The locale numbers and amounts follow: the web view's own when it speaks
 * the interface's language, else the language itself. Dates have the one
 * form of each language.
 */
export function formatLocale(): string {
  const language = getLocale();
  const viewLanguages = typeof navigator === 'undefined' ? [] : (navigator.languages ?? [navigator.language]);
  return viewLanguages.find((tag) => tag.toLowerCase().split('-')[0] === language) ?? language;
}

// Building a format is slow next to using one: each is kept per locale.
const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(name: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${formatLocale()} number ${name}`;
  let format = formats.get(key);
  if (!format) formats.set(key, (format = new Intl.NumberFormat(formatLocale(), options)));
  return format;
}

// A calendar date names a day where the user is, not midnight in London.
const CALENDAR_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** An RFC 3339 time (or a calendar date) as a date where the user is; null for a text that is no time. */
function localTime(value: string): Date | null {
  const day = CALENDAR_DAY.exec(value);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * An RFC 3339 time as a local date and time to the minute, in the form of
 * the interface's language (date_forms.js). A text that is no time is shown
 * as it stands rather than as "Invalid Date".
 */
export function localDateTime(value: string): string {
  const date = localTime(value);
  return date ? minuteText(date, getLocale()) : value;
}

/** An RFC 3339 time (or a calendar date) as a local date, in the form of the interface's language. */
export function localDate(value: string): string {
  const date = localTime(value);
  return date ? dayText(date, getLocale()) : value;
}

/**
 * A day typed into a date field, read in the form of the interface's
 * language: a calendar date, null for an empty field, undefined for no day.
 */
export function readDate(typed: string): string | null | undefined {
  return readTypedDay(typed, getLocale());
}

/** A time as a date-and-time field shows it, to the minute, in the interface's language. */
export function dateTimeForField(at: Date): string {
  return minuteText(at, getLocale());
}

/**
 * A time to the minute typed into a date-and-time field, read in the form
 * of the interface's language, as a UTC time with milliseconds and "Z"; null
 * for an empty field, undefined for no time.
 */
export function readDateTime(typed: string): string | null | undefined {
  const at = readTypedMinute(typed, getLocale());
  return at ? at.toISOString() : at;
}

// Thousands are grouped from five digits on ("1023", "12,345"), as Spanish
// writes them, and English tables often do.
const grouped = (value: number) => Math.abs(value) >= 10_000;

/** A number with up to three decimals, as the language writes it. */
export function formatNumber(value: number): string {
  return numberFormat(`number ${grouped(value)}`, { useGrouping: grouped(value) }).format(value);
}

/** A number with exactly `digits` decimals (halves round away from zero). */
export function fixedNumber(value: number, digits: number): string {
  const options = { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: grouped(value) };
  return numberFormat(`fixed ${digits} ${grouped(value)}`, options).format(value);
}

/** A number as a whole number with no decimals (halves round away from zero). */
export function wholeNumber(value: number): string {
  return fixedNumber(value, 0);
}

/**
 * An amount of money in a currency given by its ISO 4217 code; a code the
 * web view does not know shows the amount with two decimals and the code.
 */
export function formatMoney(amount: number, currency: string): string {
  try {
    return numberFormat(`money ${currency}`, { style: 'currency', currency }).format(amount);
  } catch {
    return `${fixedNumber(amount, 2)} ${currency}`.trim();
  }
}

/**
 * A number typed into a field, read in the marks of the interface's
 * language (typed_number.js): null for an empty field, undefined when it is
 * no number.
 */
export function readNumber(typed: string | number | null | undefined): number | null | undefined {
  return readTypedNumber(typed, getLocale());
}

/** A number as a field shows it for editing in the interface's language, so that it reads back the same; "" for none. */
export function numberForField(value: number | null): string {
  return writeTypedNumber(value, getLocale());
}
