// The forms in which dates are shown and typed, one per language: English
// writes a day as "2026-12-17" and a time to the minute as "2026-12-17
// 17:31"; Spanish puts the day first, "17/12/2026" and "17/12/2026 17:31".
// The portal page is no part of the interface's build, so this stays a plain
// script: the interface imports it as a module, and the portal's build
// (cmake/portal_pages.cmake) places it into the page without its last line.

/** @param {number} n */
function twoDigits(n) {
  return String(n).padStart(2, '0');
}

/** @param {string | null | undefined} language */
function daysFirst(language) {
  return String(language ?? '').toLowerCase().split('-')[0] === 'es';
}

/**
 * A date's day, where the user is, in the form of `language`.
 * @param {Date} date
 * @param {string | null | undefined} language
 * @returns {string}
 */
function dayText(date, language) {
  const [year, month, day] = [String(date.getFullYear()).padStart(4, '0'), twoDigits(date.getMonth() + 1), twoDigits(date.getDate())];
  return daysFirst(language) ? `${day}/${month}/${year}` : `${year}-${month}-${day}`;
}

/**
 * A date's day and time to the minute, where the user is, in the form of `language`.
 * @param {Date} date
 * @param {string | null | undefined} language
 * @returns {string}
 */
function minuteText(date, language) {
  return `${dayText(date, language)} ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/**
 * A day typed into a date field, as a calendar date ("2026-12-17"): typed in
 * the form `language` shows days, or as such a calendar date in any
 * language; null for an empty field, undefined for anything else (a day its
 * month does not have, such as 31/04/2026, among them).
 * @param {string} typed
 * @param {string | null | undefined} language
 * @returns {string | null | undefined}
 */
function readTypedDay(typed, language) {
  const text = String(typed ?? '').trim();
  if (text === '') return null;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text);
  const dayFirst = daysFirst(language) ? /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(text) : null;
  const parts = iso ? [iso[1], iso[2], iso[3]] : dayFirst ? [dayFirst[3], dayFirst[2], dayFirst[1]] : null;
  if (!parts) return undefined;
  const [year, month, day] = parts.map(Number);
  const date = new Date(Date.UTC(2000, month - 1, day));
  date.setUTCFullYear(year);
  if (date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return undefined;
  return `${parts[0]}-${twoDigits(month)}-${twoDigits(day)}`;
}

/**
 * A time to the minute typed into a date-and-time field, where the user
 * is: a day as readTypedDay reads it, a space and the time on a 24-hour
 * clock ("17/12/2026 17:31" in Spanish); null for an empty field, undefined
 * for anything else.
 * @param {string} typed
 * @param {string | null | undefined} language
 * @returns {Date | null | undefined}
 */
function readTypedMinute(typed, language) {
  const text = String(typed ?? '').trim();
  if (text === '') return null;
  const parts = /^(\S+)\s+(\d{1,2}):(\d{2})$/.exec(text);
  const day = parts ? readTypedDay(parts[1], language) : undefined;
  if (!parts || !day || Number(parts[2]) > 23 || Number(parts[3]) > 59) return undefined;
  const [year, month, date] = day.split('-').map(Number);
  const at = new Date(2000, month - 1, date, Number(parts[2]), Number(parts[3]));
  at.setFullYear(year);
  return at;
}

export { dayText, minuteText, readTypedDay, readTypedMinute };
