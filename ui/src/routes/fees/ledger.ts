// The cash book page's rules apart from its view: money in its currency,
// the categories of each direction, a typed amount and date range, the
// record of a new entry and the download's name.
import { formatMoney, readDate, readNumber } from '../../lib/format';
import type { CreateCashbookEntryInput } from '../../lib/types';

export type Direction = 'income' | 'expense';

export const CATEGORIES: Record<Direction, readonly [string, string]> = {
  income: ['student_fee', 'other_income'],
  expense: ['teacher_salary', 'other_expense'],
};

/** The category that stays chosen after a change of direction: the chosen one when it belongs, else the direction's first. */
export function categoryFor(direction: Direction, category: string): string {
  return CATEGORIES[direction].includes(category) ? category : CATEGORIES[direction][0];
}

/**
 * An amount in its currency, in the interface language's form. The core
 * keeps any currency text it was given, and the standard format refuses
 * what is no currency code, so such an amount is shown with two decimals
 * and its code instead.
 */
export function money(amount: number, currency: string): string {
  return formatMoney(amount, currency);
}

/**
 * A typed amount as a number, or null when it is missing, not a number, zero
 * or negative. It is read as every typed number is, in the marks of the
 * interface's language ("1,000" is a thousand in English, "1.500" one
 * thousand five hundred in Spanish, "125,50" 125.5 in both).
 */
export function validAmount(typed: number | string | null | undefined): number | null {
  const value = readNumber(typed);
  return typeof value === 'number' && value > 0 ? value : null;
}

export interface EntryForm {
  direction: Direction;
  category: string;
  paymentMethod: string;
  userId: string;
  courseId: string;
  entryDate: string;
  reference: string;
  description: string;
}

/** The record of a new entry; empty values are left out. */
export function entryInput(form: EntryForm, amount: number, currency: string): CreateCashbookEntryInput {
  const input: CreateCashbookEntryInput = { direction: form.direction, category: form.category, amount, payment_method: form.paymentMethod };
  const description = form.description.trim();
  const reference = form.reference.trim();
  if (currency) input.currency = currency;
  if (description) input.description = description;
  if (form.userId) input.user_id = form.userId;
  if (form.courseId) input.course_id = form.courseId;
  if (reference) input.reference = reference;
  if (form.entryDate) input.entry_date = form.entryDate;
  return input;
}

/**
 * The date filter as typed, as the calendar dates the commands take (null
 * for an empty field), or null when a field holds no day.
 */
export function dateRange(from: string, to: string): [string | null, string | null] | null {
  const [first, last] = [readDate(from), readDate(to)];
  return first === undefined || last === undefined ? null : [first, last];
}

/** The CSV download's name, after today's date in UTC. */
export function cashbookFileName(now: Date): string {
  return `cashbook-${now.toISOString().slice(0, 10)}.csv`;
}
