import { afterEach, describe, expect, it } from 'vitest';
import { api, failureMessage, invokeCommand } from './api';
import { installBridge, removeBridge } from './testing/fake_bridge';

afterEach(removeBridge);

describe('invokeCommand', () => {
  it('hands the command, the argument object and the options to the bridge', async () => {
    const calls = installBridge({ get_setting: () => 'v' });
    await expect(invokeCommand('get_setting', { key: 'k' }, { tag: 1 })).resolves.toBe('v');
    await invokeCommand('get_setting');
    expect(calls).toEqual([
      { command: 'get_setting', args: { key: 'k' }, options: { tag: 1 } },
      { command: 'get_setting', args: {}, options: undefined },
    ]);
  });

  it('rejects with the core refusal text unchanged, not wrapped in an error', async () => {
    const refusal = 'invalid args `input` for command `login`: missing field `email` — "é"';
    installBridge({
      login: () => {
        throw refusal;
      },
    });
    const rejection = await api.login({ email: 'a', password: 'b' }).catch((e: unknown) => e);
    expect(rejection).toBe(refusal);
    expect(failureMessage(rejection, 'Login failed')).toBe('Login failed');
  });

  it('passes an error raised by the bridge itself through, and its message is shown', async () => {
    const broken = new Error('bridge channel closed');
    installBridge({
      logout: () => {
        throw broken;
      },
    });
    const rejection = await api.logout().catch((e: unknown) => e);
    expect(rejection).toBe(broken);
    expect(failureMessage(rejection, 'Sign-out failed')).toBe('bridge channel closed');
  });

  it('rejects with an error when no bridge is present', async () => {
    const rejection = await api.getSession().catch((e: unknown) => e);
    expect(rejection).toBeInstanceOf(Error);
    expect(failureMessage(rejection, 'x')).toMatch(/bridge is not available/);
  });

  it('turns a bridge that throws instead of rejecting into a rejection', async () => {
    (globalThis as unknown as { window: Record<string, unknown> }).window.__HALVORN__ = {
      invoke() {
        throw 'synchronous refusal';
      },
    };
    await expect(api.getHelpInfo()).rejects.toBe('synchronous refusal');
  });
});

describe('failureMessage', () => {
  it('shows only messages of error objects', () => {
    const cases: Array<[unknown, string]> = [
      [new Error('Select a course'), 'Select a course'],
      [new TypeError('bad'), 'bad'],
      ['Invalid email or password', 'Fixed text'],
      [null, 'Fixed text'],
      [{ message: 'looks like an error' }, 'Fixed text'],
    ];
    for (const [rejection, shown] of cases) expect(failureMessage(rejection, 'Fixed text')).toBe(shown);
  });
});

describe('api argument objects', () => {
  const cases: Array<{ name: string; call: () => Promise<unknown>; command: string; args: unknown }> = [
    {
      name: 'saveGrade without points or feedback sends explicit nulls',
      call: () => api.saveGrade('a1', 's1'),
      command: 'save_grade',
      args: { input: { assignment_id: 'a1', student_id: 's1', points: null, feedback: null } },
    },
    {
      name: 'saveGrade keeps zero points',
      call: () => api.saveGrade('a1', 's1', 0, ''),
      command: 'save_grade',
      args: { input: { assignment_id: 'a1', student_id: 's1', points: 0, feedback: '' } },
    },
    {
      name: 'startClassHub turns video on unless told otherwise',
      call: () => api.startClassHub('c1', 'Live'),
      command: 'start_class_hub',
      args: { input: { course_id: 'c1', title: 'Live', enable_video: true } },
    },
    {
      name: 'startClassHub without video',
      call: () => api.startClassHub('c1', 'Live', false),
      command: 'start_class_hub',
      args: { input: { course_id: 'c1', title: 'Live', enable_video: false } },
    },
    {
      name: 'startClassHub leaves an empty title out',
      call: () => api.startClassHub('c1', ''),
      command: 'start_class_hub',
      args: { input: { course_id: 'c1', enable_video: true } },
    },
    {
      name: 'listAnnouncements without a course asks for all courses',
      call: () => api.listAnnouncements(),
      command: 'list_announcements',
      args: { courseId: null },
    },
    {
      name: 'listWhatsAppBroadcastSummaries always sends its group',
      call: () => api.listWhatsAppBroadcastSummaries('g1'),
      command: 'list_whatsapp_broadcast_summaries',
      args: { groupId: 'g1', limit: null },
    },
    {
      name: 'listWhatsAppMessageStatusEvents',
      call: () => api.listWhatsAppMessageStatusEvents('g1', undefined, 5),
      command: 'list_whatsapp_message_status_events',
      args: { groupId: 'g1', batchKey: null, limit: 5 },
    },
    {
      name: 'updateUserPhone without a phone clears it',
      call: () => api.updateUserPhone('u1'),
      command: 'update_user_phone',
      args: { input: { user_id: 'u1', phone: null } },
    },
    {
      name: 'enrollStudent builds its record',
      call: () => api.enrollStudent('c1', 's1'),
      command: 'enroll_student',
      args: { input: { course_id: 'c1', student_id: 's1' } },
    },
    {
      name: 'issueCertificate builds its record',
      call: () => api.issueCertificate('c1', 's1'),
      command: 'issue_certificate',
      args: { input: { course_id: 'c1', student_id: 's1' } },
    },
    {
      name: 'listCashbookEntries with one bound',
      call: () => api.listCashbookEntries('2026-01-01'),
      command: 'list_cashbook_entries',
      args: { fromDate: '2026-01-01', toDate: null },
    },
    {
      name: 'resolveMaterialAiLab without subjects',
      call: () => api.resolveMaterialAiLab('SCI-101', 'Science', 'Lab'),
      command: 'resolve_material_ai_lab',
      args: { courseCode: 'SCI-101', courseTitle: 'Science', materialTitle: 'Lab', subjects: null },
    },
    {
      name: 'importBackup sends the document under payload',
      call: () => api.importBackup({ version: '2.0', exported_at: 't' }),
      command: 'import_backup',
      args: { payload: { version: '2.0', exported_at: 't' } },
    },
    {
      name: 'setWhatsAppConsent sends plain arguments',
      call: () => api.setWhatsAppConsent('u1', false),
      command: 'set_whatsapp_consent',
      args: { userId: 'u1', optedIn: false },
    },
    {
      name: 'a method without arguments sends an empty object',
      call: () => api.getUiPreferences(),
      command: 'get_ui_preferences',
      args: {},
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const calls = installBridge({ [c.command]: () => null });
      await c.call();
      expect(calls).toHaveLength(1);
      expect(calls[0].command).toBe(c.command);
      expect(calls[0].args).toStrictEqual(c.args);
    });
  }
});

describe('api', () => {
  it('has one method per command the pages call, and none for the commands they never call', async () => {
    const calls = installBridge();
    const methods = Object.entries(api) as Array<[string, (...args: unknown[]) => Promise<unknown>]>;
    await Promise.all(methods.map(([, method]) => method().catch(() => undefined)));
    const commands = calls.map((call) => call.command);
    expect(methods).toHaveLength(178);
    expect(new Set(commands).size).toBe(178);
    for (const never of [
      'get_capture_pad_url',
      'list_my_push_devices',
      'list_settings',
      'register_push_device',
      'send_push_notification',
      'submit_assignment',
      'submit_quiz',
      'unregister_push_device',
      'update_capture_ink',
      'vote_session_poll',
      'list_ai_labs',
    ])
      expect(commands).not.toContain(never);
  });
});
