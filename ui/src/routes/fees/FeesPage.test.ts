// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../lib/i18n.svelte';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge, type Handler } from '../../lib/testing/fake_bridge';
import FeesPage from './FeesPage.svelte';
import { cashbookFileName, categoryFor, entryInput, money, validAmount } from './ledger';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
  vi.restoreAllMocks();
  setLocale('en');
});

describe('cash book rules', () => {
  it('formats money in its currency, and an unknown code as two decimals and the code', () => {
    expect(money(1234.5, 'USD')).toBe(new Intl.NumberFormat(undefined, { style: 'currency', currency: 'USD' }).format(1234.5));
    for (const [code, shown] of [
      ['EURO', '12.30 EURO'],
      ['$', '12.30 $'],
      ['', '12.30'],
    ])
      expect(money(12.3, code), code).toBe(shown);
  });

  it('keeps the category of the direction, else takes its first', () => {
    expect(categoryFor('expense', 'student_fee')).toBe('teacher_salary');
    expect(categoryFor('expense', 'other_expense')).toBe('other_expense');
    expect(categoryFor('income', 'teacher_salary')).toBe('student_fee');
  });

  it('takes only positive amounts, read in the marks of the interface\'s language', () => {
    const cases: Array<[number | string | null, number | null, number | null]> = [
      [12.5, 12.5, 12.5], ['3', 3, 3], [0, null, null], [-1, null, null], ['', null, null], [null, null, null], [Number.NaN, null, null],
      ['125,50', 125.5, 125.5], [' 0,01 ', 0.01, 0.01], ['125.50', 125.5, 125.5], ['1,000', 1000, 1], ['1.500', 1.5, 1500],
      ['1.250,50', null, 1250.5], ['1,250.50', 1250.5, null], ['12 50', null, null], ['0,00', null, null], ['-3,5', null, null],
    ];
    for (const [typed, english, spanish] of cases) {
      setLocale('en');
      expect(validAmount(typed), `en ${String(typed)}`).toBe(english);
      setLocale('es');
      expect(validAmount(typed), `es ${String(typed)}`).toBe(spanish);
    }
  });

  it('leaves empty values out of a new entry and trims the texts', () => {
    const form = { direction: 'income' as const, category: 'student_fee', paymentMethod: 'cash', userId: '', courseId: '', entryDate: '', reference: '  ', description: '' };
    expect(entryInput(form, 10, '')).toEqual({ direction: 'income', category: 'student_fee', amount: 10, payment_method: 'cash' });
    expect(entryInput({ ...form, userId: 'u1', courseId: 'c1', entryDate: '2026-03-02', reference: ' R1 ', description: ' Term fee ' }, 10, 'EUR')).toEqual({
      direction: 'income', category: 'student_fee', amount: 10, payment_method: 'cash', currency: 'EUR',
      user_id: 'u1', course_id: 'c1', entry_date: '2026-03-02', reference: 'R1', description: 'Term fee',
    });
  });

  it('names the download after the date in UTC', () => {
    expect(cashbookFileName(new Date('2026-03-02T23:30:00Z'))).toBe('cashbook-2026-03-02.csv');
  });
});

const ENTRY = {
  id: 'e1', school_id: 's1', direction: 'income', category: 'student_fee', amount: 50, currency: 'EURO', description: null,
  user_id: null, user_name: null, course_id: null, course_title: null, payment_method: 'cash', reference: 'TXN-9', entry_date: '2026-03-02',
  created_by: null, created_by_name: null,
};

function feesBridge(overrides: Record<string, Handler> = {}) {
  return installBridge({
    get_cashbook_settings: () => ({ currency: 'EUR', invoice_ninja_url: null, invoice_ninja_configured: false }),
    get_cashbook_summary: () => ({ currency: 'EUR', total_income: 50, total_expense: 0, balance: 50, student_fees: 50, teacher_salary: 0, entry_count: 1 }),
    list_cashbook_entries: () => [ENTRY],
    list_users: () => [{ id: 'u1', name: 'Ana', role: 'student' }],
    list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }],
    ...overrides,
  });
}

const text = () => document.body.textContent!.replace(/\s+/g, ' ');
const buttonNamed = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent!.trim() === name)!;
function set(field: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string, event = 'input') {
  field.value = value;
  field.dispatchEvent(new Event(event, { bubbles: true }));
}

describe('cash book page', () => {
  it('records an entry with the currency as typed, refusing a zero amount, and keeps the ledger of an unknown currency readable', async () => {
    const created: unknown[] = [];
    const calls = feesBridge({ create_cashbook_entry: (args) => void created.push(args.input) });
    page = mount(FeesPage, { target: document.body });
    await eventually(() => expect(text()).toContain('50.00 EURO'));
    expect(text()).toContain('TXN-9');

    const form = document.querySelectorAll('form')[0];
    const selects = form.querySelectorAll('select');
    set(selects[0], 'expense', 'change');
    await eventually(() => expect(selects[1].value).toBe('teacher_salary'));
    set(selects[0], 'income', 'change');
    await eventually(() => expect(selects[1].value).toBe('student_fee'));

    const amount = form.querySelector<HTMLInputElement>('input[inputmode="decimal"]')!;
    set(amount, '0');
    form.requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Enter a valid amount.'));
    expect(calls.some((c) => c.command === 'create_cashbook_entry')).toBe(false);

    set(document.querySelectorAll<HTMLInputElement>('form')[1].querySelector('input')!, 'gbp');
    set(amount, '25');
    set(selects[3], 'u1', 'change');
    form.requestSubmit();
    await eventually(() => expect(document.querySelector('.success')?.textContent).toBe('Entry saved.'));
    expect(created).toEqual([{ direction: 'income', category: 'student_fee', amount: 25, payment_method: 'cash', currency: 'gbp', user_id: 'u1' }]);
    expect(amount.value).toBe('');
    expect(selects[3].value).toBe('');
  });

  it('asks before deleting and sends nothing when cancelled', async () => {
    const calls = feesBridge({ delete_cashbook_entry: () => null });
    const ask = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    page = mount(FeesPage, { target: document.body });
    await eventually(() => expect(text()).toContain('TXN-9'));
    buttonNamed('Delete').click();
    expect(ask).toHaveBeenCalledWith('Delete this entry?');
    expect(calls.some((c) => c.command === 'delete_cashbook_entry')).toBe(false);
    buttonNamed('Delete').click();
    await eventually(() => expect(calls.find((c) => c.command === 'delete_cashbook_entry')?.args).toEqual({ id: 'e1' }));
  });

  it('saves a blank currency as USD, never shows the token again, and enables the test once a URL is typed', async () => {
    const saved: unknown[] = [];
    let stored = { currency: 'EUR', invoice_ninja_url: null, invoice_ninja_configured: false };
    feesBridge({
      get_cashbook_settings: () => stored,
      save_cashbook_settings: (args) => {
        saved.push(args.input);
        return (stored = { currency: 'USD', invoice_ninja_url: null, invoice_ninja_configured: true });
      },
      test_invoice_ninja_connection: () => {
        throw 'Invoice Ninja is not configured';
      },
    });
    page = mount(FeesPage, { target: document.body });
    await eventually(() => expect(text()).toContain('TXN-9'));
    const settingsForm = document.querySelectorAll('form')[1];
    const [currency, url, token] = [...settingsForm.querySelectorAll('input')];
    expect(buttonNamed('Test Invoice Ninja').disabled).toBe(true);
    set(url, 'https://ninja.example');
    await eventually(() => expect(buttonNamed('Test Invoice Ninja').disabled).toBe(false));
    set(url, '');
    set(currency, '  ');
    set(token, ' secret-token ');
    settingsForm.requestSubmit();
    await eventually(() => expect(document.querySelector('.success')?.textContent).toBe('Cash book settings saved.'));
    expect(saved).toEqual([{ currency: 'USD', invoice_ninja_token: 'secret-token' }]);
    expect(token.value).toBe('');
    await eventually(() => expect(token.placeholder).toBe('••••••••'));

    buttonNamed('Test Invoice Ninja').click();
    await eventually(() => expect(text()).toContain('Connection failed'));
  });

  it('shows the fixed text when the cash book refuses to load', async () => {
    feesBridge({
      get_cashbook_settings: () => {
        throw 'Access denied';
      },
    });
    page = mount(FeesPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed to load cash book'));
  });
});
