// The interface texts in English and Spanish, looked up by dotted key. Each
// page's texts are a file of their own under texts/, both languages side by
// side. The current locale is reactive state, so a view showing `t(...)`
// follows a change of language at once.

import { announcementsTexts } from './texts/announcements';
import { certificatesTexts } from './texts/certificates';
import { coreTexts } from './texts/core';
import { coursesTexts } from './texts/courses';
import { dashboardTexts } from './texts/dashboard';
import { feesTexts } from './texts/fees';
import { filesTexts } from './texts/files';
import { forumsTexts } from './texts/forums';
import { gradebookTexts } from './texts/gradebook';
import { groupsTexts } from './texts/groups';
import { helpTexts } from './texts/help';
import { hubTexts } from './texts/hub';
import { loginTexts } from './texts/login';
import { materialsTexts } from './texts/materials';
import { myCoursesTexts } from './texts/my_courses';
import { noSchoolTexts } from './texts/no_school';
import { parentTexts } from './texts/parent';
import { passwordTexts } from './texts/password';
import { quizzesTexts } from './texts/quizzes';
import { scheduleTexts } from './texts/schedule';
import { sessionsTexts } from './texts/sessions';
import { settingsTexts } from './texts/settings';
import { shareTexts } from './texts/share';
import { shellTexts } from './texts/shell';
import { submissionsTexts } from './texts/submissions';
import { usersTexts } from './texts/users';
import { wordsTexts } from './texts/words';
import type { Language, TextTree, Translated } from './texts/text_tree';

type Texts = { [name: string]: string | Texts };

const ALL_TEXTS: TextTree = {
  ...shellTexts,
  ...noSchoolTexts,
  ...loginTexts,
  ...dashboardTexts,
  ...myCoursesTexts,
  ...coursesTexts,
  ...materialsTexts,
  ...quizzesTexts,
  ...submissionsTexts,
  ...announcementsTexts,
  ...forumsTexts,
  ...certificatesTexts,
  ...hubTexts,
  ...sessionsTexts,
  ...scheduleTexts,
  ...gradebookTexts,
  ...parentTexts,
  ...usersTexts,
  ...passwordTexts,
  ...settingsTexts,
  ...feesTexts,
  ...shareTexts,
  ...groupsTexts,
  ...helpTexts,
  ...filesTexts,
  ...wordsTexts,
  ...coreTexts,
};

function isTranslated(node: Translated | TextTree): node is Translated {
  return typeof node.en === 'string';
}

/** One language's texts, in the same groups. */
function inLanguage(tree: TextTree, language: Language): Texts {
  const out: Texts = {};
  for (const [name, node] of Object.entries(tree)) out[name] = isTranslated(node) ? node[language] : inLanguage(node, language);
  return out;
}

export const LOCALES: Record<string, Texts> = { en: inLanguage(ALL_TEXTS, 'en'), es: inLanguage(ALL_TEXTS, 'es') };

let currentLocale = $state('en');

/**
 * Makes `code` the current locale when it is one we carry, else English. The
 * document says its language too, so that screen readers speak it as such.
 */
export function setLocale(code: string): void {
  currentLocale = Object.hasOwn(LOCALES, code) ? code : 'en';
  if (typeof document !== 'undefined') document.documentElement.lang = currentLocale;
}

export function getLocale(): string {
  return currentLocale;
}

/** The text at a dotted key, or undefined when the key names no text (a group or nothing). */
export function lookupPath(texts: Texts, key: string): string | undefined {
  let node: string | Texts | undefined = texts;
  for (const name of key.split('.')) {
    if (typeof node !== 'object' || !Object.hasOwn(node, name)) return undefined;
    node = node[name];
  }
  return typeof node === 'string' ? node : undefined;
}

/** The current locale's text, else the English one, else the key itself. */
export function t(key: string): string {
  return lookupPath(LOCALES[currentLocale], key) ?? lookupPath(LOCALES.en, key) ?? key;
}

/**
 * The text at `key` for a number of things: the text at `key` + "One" when
 * there is exactly one ("1 student", "1 alumno"), the text at `key` for any
 * other number ("0 students", "1.5 points"), as English and Spanish both say.
 */
export function forCount(key: string, count: number): string {
  const one = `${key}One`;
  if (count === 1 && (lookupPath(LOCALES[currentLocale], one) ?? lookupPath(LOCALES.en, one)) !== undefined) return t(one);
  return t(key);
}

/** The English text at a key, for a view whose texts stay English in every locale. */
export function english(key: string): string {
  return lookupPath(LOCALES.en, key) ?? key;
}

/** The text at a key, or `otherwise` when no language has one: the word for a value (a status, a kind) that the core may add to. */
export function textOr(key: string, otherwise: string): string {
  return lookupPath(LOCALES[currentLocale], key) ?? lookupPath(LOCALES.en, key) ?? otherwise;
}

/** One of the core's fixed success texts (texts/core.ts). */
export type CoreTextKey = keyof typeof coreTexts.core;

/**
 * The core's fixed text for an answer, in the current language: the page
 * names it by what the answer is (which command succeeded, the state it
 * reports), never by the answer's English wording.
 */
export function coreText(key: CoreTextKey): string {
  return t(`core.${key}`);
}

/** A connection test's line: the fixed text of a success, else the core's own message (it carries the service's answer). */
export function connectionText(result: { ok: boolean; message: string }, connected: CoreTextKey): string {
  return result.ok ? coreText(connected) : result.message;
}

export function navLabel(labelKey: string): string {
  return t(`nav.${labelKey}`);
}

/** Replaces the first `{name}` of each given name by its value. */
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
  return out;
}
