// How a number typed by hand is read, in the marks of the page's language:
// a score in the desktop's gradebook grid and in the web portal's gradebook,
// an amount in the cash book, points, a port, a count. The portal page is no
// part of the interface's build, so this stays a plain script: the interface
// imports it as a module, and the portal's build (cmake/portal_pages.cmake)
// places it into the page without its last line.

// The decimal mark and the thousands mark of each language; any other
// language writes numbers as English does.
const NUMBER_MARKS = {
  en: { decimal: '.', group: ',' },
  es: { decimal: ',', group: '.' },
};

/** @param {string | null | undefined} language a language or a language tag ("es", "es-ES") */
function numberMarks(language) {
  const primary = String(language ?? '').toLowerCase().split('-')[0];
  return NUMBER_MARKS[primary] ?? NUMBER_MARKS.en;
}

/**
 * A number as typed: null for an empty entry (blanks only), undefined for an
 * entry that is no number. An optional sign, then digits with at most one
 * decimal mark; the integer part may be grouped by thousands ("1,000.5" in
 * English, "1.000,5" in Spanish), its first group without a leading zero. A
 * lone thousands mark followed by other than three digits is the decimal
 * mark all the same ("8,5" is 8.5 in English too, "7.25" is 7.25 in
 * Spanish). Nothing else counts, so "9/10", "8 5", "½", "1e3", "0,500" (en)
 * and "1.000,5" (en) are no numbers, rather than being read as something
 * the typist did not mean.
 * @param {string | number | null | undefined} typed
 * @param {string | null | undefined} language
 * @returns {number | null | undefined}
 */
function readTypedNumber(typed, language) {
  if (typeof typed === 'number') return Number.isFinite(typed) ? typed : undefined;
  // The minus sign of some languages' number forms is the hyphen's twin.
  const text = String(typed ?? '').trim().replace(/^\u2212/, '-');
  if (text === '') return null;
  const { decimal, group } = numberMarks(language);
  const d = '\\' + decimal;
  const g = '\\' + group;
  let plain = null;
  if (new RegExp(`^[+-]?(?:\\d+(?:${d}\\d*)?|${d}\\d+)$`).test(text)) {
    plain = text.replace(decimal, '.');
  } else if (new RegExp(`^[+-]?[1-9]\\d{0,2}(?:${g}\\d{3})+(?:${d}\\d*)?$`).test(text)) {
    plain = text.split(group).join('').replace(decimal, '.');
  } else {
    const lone = new RegExp(`^([+-]?)(\\d*)${g}(\\d*)$`).exec(text);
    if (lone && lone[2] + lone[3] !== '' && lone[3].length !== 3) plain = `${lone[1]}${lone[2] || '0'}.${lone[3]}`;
  }
  if (plain === null) return undefined;
  const value = Number(plain);
  return Number.isFinite(value) ? value : undefined;
}

/**
 * A number as a field shows it for editing, in the language's decimal mark
 * and without grouping, so that it reads back as the same number; the empty
 * text for none.
 * @param {number | null} value
 * @param {string | null | undefined} language
 * @returns {string}
 */
function writeTypedNumber(value, language) {
  if (value === null || !Number.isFinite(value)) return '';
  const text = new Intl.NumberFormat('en', { useGrouping: false, maximumFractionDigits: 10 }).format(value);
  return text.replace('.', numberMarks(language).decimal);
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

export { readTypedNumber, scoreOutsideRange, writeTypedNumber };
