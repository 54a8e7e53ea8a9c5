// How a number typed by hand is read: a score in the desktop's gradebook
// grid and in the web portal's gradebook, an amount in the cash book. The
// portal page is no part of the interface's build, so this stays a plain
// script: the interface imports it as a module, and the portal's build
// (cmake/portal_pages.cmake) places it into the page without its last line.

/**
 * A number as typed: null for an empty entry (blanks only), undefined for an
 * entry that is no number. Digits with at most one decimal mark, a point or
 * a comma ("8,5" is 8.5), and an optional sign in front; nothing else counts,
 * so "9/10", "8 5", "½", "1e3" and "1.000,5" are no numbers, rather than
 * being read as something the typist did not mean.
 * @param {string | number | null | undefined} typed
 * @returns {number | null | undefined}
 */
function readTypedNumber(typed) {
  if (typeof typed === 'number') return Number.isFinite(typed) ? typed : undefined;
  // The minus sign of some languages' number forms is the hyphen's twin.
  const text = String(typed ?? '').trim().replace(/^\u2212/, '-');
  if (text === '') return null;
  if (!/^[+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+)$/.test(text)) return undefined;
  const value = Number(text.replace(',', '.'));
  return Number.isFinite(value) ? value : undefined;
}

/**
 * Where a score lies against the range of its task: "above" its maximum,
 * "below" zero, or null within it (and for no score). Such a score is still
 * stored as given; the pages ask first.
 * @param {number | null} points
 * @param {number} maxPoints
 * @returns {'above' | 'below' | null}
 */
function scoreOutsideRange(points, maxPoints) {
  if (points === null) return null;
  if (points > maxPoints) return 'above';
  if (points < 0) return 'below';
  return null;
}

export { readTypedNumber, scoreOutsideRange };
