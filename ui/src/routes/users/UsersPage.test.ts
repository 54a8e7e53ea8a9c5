// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { auth } from '../../lib/stores/auth';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { User } from '../../lib/types';
import { gdprDocument, gdprFileName } from './gdpr';
import UsersPage from './UsersPage.svelte';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

const admin: User = { id: 'u-admin', email: 'admin@x', name: 'Ada Admin', role: 'admin', phone: null, created_at: '2026-01-01T00:00:00+00:00' };
const pupil: User = { id: 'u-pupil', email: 'pupil@x', name: 'Ben Pupil', role: 'student', phone: '+1 555', created_at: '2026-01-02T00:00:00+00:00' };

function type(field: HTMLInputElement | HTMLSelectElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}
const button = (row: Element | Document, name: string) => [...row.querySelectorAll('button')].find((b) => b.textContent === name)!;
const row = (name: string) => [...document.querySelectorAll('tbody tr')].find((r) => r.textContent?.includes(name))!;

async function show(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  installBridge({ login: () => admin, get_tenancy_context: () => null });
  await auth.login('admin@x', 'pw');
  const calls = installBridge(handlers);
  page = mount(UsersPage, { target: document.body });
  await eventually(() => expect(document.querySelectorAll('tbody tr')).toHaveLength(2));
  return calls;
}

describe('gdpr export file', () => {
  it('is named after the address up to its first "@" and keeps the key order', () => {
    expect(gdprFileName('jsmith@school.org')).toBe('whatsapp-gdpr-jsmith.json');
    expect(gdprFileName('a@b@c')).toBe('whatsapp-gdpr-a.json');
    expect(gdprFileName('local-only')).toBe('whatsapp-gdpr-local-only.json');
    expect(gdprDocument({ z: 1, a: [2] })).toBe('{\n  "z": 1,\n  "a": [\n    2\n  ]\n}');
  });
});

describe('users page', () => {
  it('saves a trimmed phone, or null for an empty one, and offers the export only with a phone', async () => {
    const users = [admin, { ...pupil }];
    const calls = await show({
      list_users: () => structuredClone(users),
      update_user_phone: (args) => {
        const input = args.input as { phone: string | null };
        users[1].phone = input.phone;
      },
    });
    expect(button(row('Ben'), 'WhatsApp GDPR')).toBeDefined();
    expect(button(row('Ada'), 'WhatsApp GDPR')).toBeUndefined();
    for (const [typed, sent] of [['  +44 20  ', '+44 20'], ['   ', null]] as const) {
      button(row('Ben'), 'Edit').click();
      const field = await eventually(() => {
        const input = row('Ben').querySelector<HTMLInputElement>('input[placeholder="+1 555 123 4567"]');
        expect(input).not.toBeNull();
        return input!;
      });
      type(field, typed);
      button(row('Ben'), 'Save').click();
      await eventually(() => expect(row('Ben').querySelector('input')).toBeNull());
      expect(calls.filter((c) => c.command === 'update_user_phone').at(-1)?.args.input).toEqual({ user_id: 'u-pupil', phone: sent });
    }
    await eventually(() => expect(row('Ben').textContent).toContain('—'));
    expect(button(row('Ben'), 'WhatsApp GDPR')).toBeUndefined();
  });

  it('creates a user with the role back at "Student" afterwards and shows the fixed refusal', async () => {
    let refuse = false;
    const created: unknown[] = [];
    await show({
      list_users: () => [admin, pupil],
      create_user: (args) => {
        if (refuse) throw 'Password must be at least 6 characters';
        created.push(args.input);
      },
    });
    const add = button(document, 'Add user');
    add.click();
    const form = await eventually(() => {
      const found = document.querySelector<HTMLFormElement>('form.create');
      expect(found).not.toBeNull();
      return found!;
    });
    const [name, email, password] = form.querySelectorAll('input');
    const role = form.querySelector('select')!;
    expect(role.value).toBe('student');
    type(name, 'Cy Teacher');
    type(email, 'cy@x');
    type(role, 'teacher');
    type(password, 'secret1');
    form.requestSubmit();
    await eventually(() => expect(document.querySelector('form.create')).toBeNull());
    expect(created).toEqual([{ email: 'cy@x', name: 'Cy Teacher', role: 'teacher', password: 'secret1' }]);
    add.click();
    const again = await eventually(() => {
      const found = document.querySelector<HTMLFormElement>('form.create');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(again.querySelector('select')!.value).toBe('student');
    refuse = true;
    const fields = again.querySelectorAll('input');
    for (const [index, value] of ['Dee', 'dee@x', 'five5'].entries()) type(fields[index], value);
    again.requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed to create user'));
    expect(again.querySelectorAll('input')[0].value).toBe('Dee');
  });

  it('sets another account\'s password without the current one, and the own one only with it', async () => {
    const calls = await show({ list_users: () => [admin, pupil], set_user_password: () => null });
    for (const [name, fields] of [['Ben', 1], ['Ada', 2]] as const) {
      button(row(name), 'Set password').click();
      const form = await eventually(() => {
        const found = row(name).querySelector<HTMLFormElement>('form.password');
        expect(found).not.toBeNull();
        return found!;
      });
      const inputs = form.querySelectorAll<HTMLInputElement>('input[type="password"]');
      expect(inputs).toHaveLength(fields);
      if (fields === 2) type(inputs[0], 'old-one');
      type(inputs[fields - 1], 'short');
      form.requestSubmit();
      await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('The password must be at least 6 characters.'));
      type(inputs[fields - 1], 'new-secret');
      form.requestSubmit();
      await eventually(() => expect(document.querySelector('.notice')?.textContent).toContain(name));
    }
    expect(calls.filter((c) => c.command === 'set_user_password').map((c) => c.args.input)).toEqual([
      { user_id: 'u-pupil', new_password: 'new-secret' },
      { user_id: 'u-admin', new_password: 'new-secret', current_password: 'old-one' },
    ]);
  });
});
