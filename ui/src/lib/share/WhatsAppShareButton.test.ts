// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { readDateTime } from '../format';
import { eventually } from '../testing/eventually';
import { installBridge, removeBridge, type Handler } from '../testing/fake_bridge';
import WhatsAppShareButton from './WhatsAppShareButton.svelte';

// jsdom has no modal dialogs of its own.
beforeAll(() => {
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    this.open = false;
    this.dispatchEvent(new Event('close'));
  };
});

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.innerHTML = '';
  removeBridge();
  vi.restoreAllMocks();
});

const GROUPS = [
  { id: 'g1', course_id: 'c1', course_title: 'Algebra', name: 'Pupils', kind: 'students', member_count: 2 },
  { id: 'g2', course_id: 'c1', course_title: 'Algebra', name: 'Staff', kind: 'teachers', member_count: 1 },
];

function bridge(overrides: Record<string, Handler> = {}) {
  return installBridge({
    get_whatsapp_business_settings: () => ({ configured: false }),
    get_whatsapp_template_settings: () => ({ assignment_configured: false }),
    list_whatsapp_groups: () => [],
    build_whatsapp_share: (args) => {
      const input = args.input as { kind: string; group_id?: string };
      return {
        message: `Message for ${input.kind} ${input.group_id ?? 'nobody'}`,
        group_paste: `Paste for ${input.group_id ?? 'nobody'}`,
        recipients: input.group_id
          ? [
              { user_id: 'u1', name: 'Ana', phone: '+34600111222', wa_url: 'https://wa.me/34600111222?text=hi' },
              { user_id: 'u2', name: 'Bo', phone: null, wa_url: null },
            ]
          : [],
        missing_phones: input.group_id ? ['Bo'] : [],
      };
    },
    ...overrides,
  });
}

const buttons = () => [...document.querySelectorAll('dialog button')].map((b) => b.textContent!.trim());
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('dialog button')].find((b) => b.textContent!.trim() === text)!;
const dialogText = () => document.querySelector('dialog')?.textContent ?? '';

async function openWith(props: Record<string, unknown>) {
  component = mount(WhatsAppShareButton, { target: document.body, props: props as never });
  document.querySelector<HTMLButtonElement>('button')!.click();
  await eventually(() => expect(document.querySelector('dialog textarea')).not.toBeNull());
}

describe('WhatsApp share dialog', () => {
  it('prepares the live class without contact groups: copy only, no API buttons, no members', async () => {
    const calls = bridge();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await openWith({ kind: 'hub', label: 'Share join link' });

    expect(document.querySelector('body > button')?.textContent).toBe('Share join link');
    expect(dialogText()).toContain('No contact groups yet. Create student or teacher groups on the Groups page.');
    expect(document.querySelector<HTMLTextAreaElement>('dialog textarea')!.value).toBe('Message for hub nobody');
    expect(buttons()).toEqual(['Close', 'Copy for group chat']);
    expect(dialogText()).not.toContain('Send to members');
    expect(calls.find((c) => c.command === 'list_whatsapp_groups')!.args).toEqual({ courseId: null });
    expect(calls.find((c) => c.command === 'build_whatsapp_share')!.args).toEqual({ input: { kind: 'hub' } });

    button('Copy for group chat').click();
    await eventually(() => expect(buttons()).toContain('Copied!'));
    expect(writeText).toHaveBeenCalledWith('Paste for nobody');
  });

  it('lists the members of the first group, sends through the API and reports the first two errors', async () => {
    const sent: unknown[] = [];
    bridge({
      get_whatsapp_business_settings: () => ({ configured: true }),
      list_whatsapp_groups: () => GROUPS,
      send_whatsapp_broadcast: (args) => {
        sent.push(args.input);
        return { sent: 1, failed: 3, skipped: 1, errors: ['first', 'second', 'third'] };
      },
    });
    const opened = vi.spyOn(window, 'open').mockReturnValue(null);
    await openWith({ kind: 'announcement', announcementId: 'n1', courseId: 'c1' });

    expect([...document.querySelectorAll('dialog option')].map((o) => o.textContent)).toEqual(['Algebra — Pupils (2)', 'Algebra — Staff (1)']);
    expect(dialogText()).toContain('Missing phone: Bo — add numbers on Users.');
    const lines = [...document.querySelectorAll('dialog li')].map((li) => li.textContent!.replace(/\s+/g, ' ').trim());
    expect(lines).toEqual(['Ana (+34600111222) Open', 'Bo No phone']);
    // The template is never offered for an announcement.
    expect(buttons()).toEqual(['Close', 'Copy for group chat', 'Send via Business API', 'Schedule text send', 'Open']);

    button('Open').click();
    expect(opened).toHaveBeenCalledWith('https://wa.me/34600111222?text=hi', '_blank', 'noopener,noreferrer');

    button('Send via Business API').click();
    await eventually(() => expect(document.querySelector('[role="status"]')?.textContent).toBe('Sent 1, failed 3, skipped 1. first; second'));
    expect(sent).toEqual([{ kind: 'announcement', group_id: 'g1', announcement_id: 'n1' }]);
  });

  it('shows the fixed text for a refusal and keeps the chosen group, not the schedule time, for the next opening', async () => {
    const calls = bridge({
      get_whatsapp_business_settings: () => ({ configured: true }),
      list_whatsapp_groups: () => GROUPS,
      create_whatsapp_scheduled_broadcast: () => {
        throw 'Contact group not found';
      },
    });
    await openWith({ kind: 'announcement', announcementId: 'n1' });

    const select = document.querySelector<HTMLSelectElement>('dialog select')!;
    select.value = 'g2';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await eventually(() => expect(document.querySelector<HTMLTextAreaElement>('dialog textarea')!.value).toBe('Message for announcement g2'));

    const field = document.querySelector<HTMLInputElement>('dialog input[placeholder="yyyy-mm-dd hh:mm"]')!;
    // A time in another form is refused in the dialog, and nothing is sent.
    field.value = '01/02/2030 08:00';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    button('Schedule text send').click();
    await eventually(() => expect(document.querySelector('dialog .error[role="alert"]')?.textContent).toBe('Enter a valid time (yyyy-mm-dd hh:mm).'));
    expect(calls.some((c) => c.command === 'create_whatsapp_scheduled_broadcast')).toBe(false);
    field.value = '2030-01-02 08:00';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    button('Schedule text send').click();
    await eventually(() => expect(document.querySelector('dialog .error[role="alert"]')?.textContent).toBe('Schedule failed'));
    expect(calls.find((c) => c.command === 'create_whatsapp_scheduled_broadcast')!.args).toEqual({
      input: { broadcast_kind: 'text', group_id: 'g2', scheduled_at: new Date(2030, 0, 2, 8, 0).toISOString(), kind: 'announcement', announcement_id: 'n1' },
    });

    button('Close').click();
    await eventually(() => expect(document.querySelector('dialog')).toBeNull());
    document.querySelector<HTMLButtonElement>('button')!.click();
    await eventually(() => expect(document.querySelector<HTMLTextAreaElement>('dialog textarea')?.value).toBe('Message for announcement g2'));
    expect(document.querySelector<HTMLSelectElement>('dialog select')!.value).toBe('g2');
    expect(document.querySelector('dialog [role="alert"]')).toBeNull();
    const reset = document.querySelector<HTMLInputElement>('dialog input[placeholder="yyyy-mm-dd hh:mm"]')!.value;
    const inAnHour = Date.now() + 3600_000;
    expect(Math.abs(new Date(readDateTime(reset)!).getTime() - inAnHour)).toBeLessThan(2 * 60_000);
  });

  it('offers, previews and schedules the assignment reminder for a task with the template configured', async () => {
    const scheduled: unknown[] = [];
    bridge({
      get_whatsapp_business_settings: () => ({ configured: true }),
      get_whatsapp_template_settings: () => ({ assignment_configured: true }),
      list_whatsapp_groups: () => GROUPS,
      preview_whatsapp_assignment_template: () => ({
        template_name: 'assignment_reminder',
        language: 'en',
        parameters: ['Sample Student', 'Algebra', 'Fractions', '2030-01-09'],
        parameter_labels: ['Student name', 'Course title', 'Assignment title'],
      }),
      send_whatsapp_template_broadcast: () => ({ sent: 2, failed: 0, skipped: 0, errors: [] }),
      create_whatsapp_scheduled_broadcast: (args) => void scheduled.push(args.input),
    });
    await openWith({ kind: 'task', label: 'Share', assignmentId: 'a1', courseId: 'c1' });

    expect(buttons()).toContain('Send template reminder');
    expect(buttons()).toContain('Schedule template send');
    await eventually(() => expect(dialogText()).toContain('Template assignment_reminder (en)'));
    const params = [...document.querySelectorAll('dialog li')].slice(0, 4).map((li) => li.textContent);
    expect(params).toEqual(['Student name: Sample Student', 'Course title: Algebra', 'Assignment title: Fractions', 'Param 4: 2030-01-09']);

    button('Send template reminder').click();
    await eventually(() => expect(document.querySelector('[role="status"]')?.textContent).toBe('Template sent 2, failed 0, skipped 0.'));

    button('Schedule template send').click();
    await eventually(() => expect(document.querySelector('[role="status"]')?.textContent).toMatch(/^Scheduled for .+\. View on Groups page\.$/));
    expect(scheduled).toHaveLength(1);
    expect(scheduled[0]).toMatchObject({ broadcast_kind: 'template', group_id: 'g1', assignment_id: 'a1' });
    expect(scheduled[0]).not.toHaveProperty('kind');
  });

  it('keeps the template away from a task while the template is not configured', async () => {
    bridge({ get_whatsapp_business_settings: () => ({ configured: true }), list_whatsapp_groups: () => GROUPS });
    await openWith({ kind: 'task', assignmentId: 'a1' });
    expect(buttons()).not.toContain('Send template reminder');
    expect(buttons()).not.toContain('Schedule template send');
    expect(buttons()).toContain('Send via Business API');
  });

  it('names the failure of preparing the message with its fixed text', async () => {
    bridge({
      build_whatsapp_share: () => {
        throw 'No live class hub session';
      },
    });
    component = mount(WhatsAppShareButton, { target: document.body, props: { kind: 'hub' } });
    document.querySelector<HTMLButtonElement>('button')!.click();
    await eventually(() => expect(document.querySelector('dialog .error')?.textContent).toBe('Failed to build message'));
    expect(document.querySelector('dialog textarea')).toBeNull();
    expect(dialogText()).not.toContain('Preparing message…');
  });
});
