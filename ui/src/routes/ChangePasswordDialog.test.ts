// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { eventually } from '../lib/testing/eventually';
import { installBridge, removeBridge } from '../lib/testing/fake_bridge';
import ChangePasswordDialog from './ChangePasswordDialog.svelte';

// jsdom carries the dialog element without its modal behaviour.
beforeAll(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
    this.dispatchEvent(new Event('close'));
  };
});

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

function fill(values: [string, string, string]) {
  document.querySelectorAll<HTMLInputElement>('dialog input').forEach((input, index) => {
    input.value = values[index];
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  document.querySelector<HTMLFormElement>('dialog form')!.requestSubmit();
}

describe('change my password', () => {
  it('checks the new password in the page, shows the fixed refusal, and sends the current one', async () => {
    let refuse = true;
    const calls = installBridge({
      set_user_password: () => {
        if (refuse) throw 'Current password is incorrect';
        return null;
      },
    });
    page = mount(ChangePasswordDialog, { target: document.body, props: { userId: 'u1', onclose: () => undefined } });
    const error = () => document.querySelector('dialog .error')?.textContent;
    fill(['old-one', 'new-secret', 'new-secreT']);
    await eventually(() => expect(error()).toBe('The two new passwords differ.'));
    fill(['old-one', 'short', 'short']);
    await eventually(() => expect(error()).toBe('The password must be at least 6 characters.'));
    expect(calls).toEqual([]);
    fill(['wrong', 'new-secret', 'new-secret']);
    await eventually(() => expect(error()).toBe('The password was not changed. Check the current password.'));
    refuse = false;
    fill(['old-one', 'new-secret', 'new-secret']);
    await eventually(() => expect(document.querySelector('dialog .success')?.textContent).toBe('Your password has been changed.'));
    expect(calls.map((c) => c.args.input)).toEqual([
      { user_id: 'u1', new_password: 'new-secret', current_password: 'wrong' },
      { user_id: 'u1', new_password: 'new-secret', current_password: 'old-one' },
    ]);
  });
});
