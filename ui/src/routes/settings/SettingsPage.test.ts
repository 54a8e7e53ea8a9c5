// @vitest-environment jsdom
import { mount, tick, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { auth } from '../../lib/stores/auth';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge, type Handler } from '../../lib/testing/fake_bridge';
import type { SettingKeyRule } from '../../lib/types';
import SettingsPage from './SettingsPage.svelte';
import {
  autoBackupInput, backupFileName, backupSize, businessSaveInput, generalWrites, GENERAL_DEFAULTS, pushSaveInput, smtpSaveInput, templateSaveInput,
} from './settings_logic';

const MASK = '\u2022'.repeat(8);

const smtpView = { configured: true, host: 'smtp.school.test', port: 2525, username: 'office', from: 'office@school.test', password_set: true, use_tls: false };
const pushView = {
  enabled: true, fcm_configured: true, fcm_project_id: 'proj-1', fcm_service_account_set: true, apns_configured: false,
  apns_key_id: 'KEY1', apns_team_id: 'TEAM1', apns_bundle_id: 'org.school', apns_private_key_set: true, apns_use_sandbox: true,
};
const storedSettings: Record<string, string> = {
  plugnmeet_base_url: 'http://10.0.0.5:8080',
  plugnmeet_room: 'room-7',
  cloud_backup_token: MASK,
  whatsapp_country_code: '52',
};

const syncStatus = { running: false, port: 8766, local_ip: null, sync_url: null, sync_token: 'abcdef123456', public_base_url: null, webhook_url: null, hub_join_url: null };

// The core's table of settings keys as far as these tests need it:
// administrators write every key, teachers the appearance and the AI-lab
// address too.
function settingKeys(): SettingKeyRule[] {
  const row = (key: string, family: boolean, write: string[]) => ({ key, family, read: ['admin', 'teacher'], write, secret: false });
  return [
    ...['school_name', 'theme', 'font_scale', 'accent_color', 'locale', 'tessivo_base_url'].map((key) => row(key, false, ['admin', 'teacher'])),
    row('', true, ['admin']),
  ];
}

// Every call the page makes while it loads, answered as a stored installation would.
function loadHandlers(): Record<string, Handler> {
  return {
    list_setting_keys: settingKeys,
    get_setting: (args) => storedSettings[args.key as string] ?? null,
    get_video_status: () => ({ running: false, port: 8443, room: 'classroom', url: null, galene_installed: false, message: 'Install Galene with scripts/install-galene.ps1 for live video.' }),
    get_auto_backup_status: () => ({
      settings: { enabled: true, interval: 'weekly', max_keep: 4 }, last_backup_at: null, next_due_at: null, backup_count: 1, backup_dir: '/data/backups',
    }),
    list_auto_backups: () => [{ filename: 'halvorn-backup-2026-01-02T03-04-05+00-00.json', exported_at: '2026-01-02T03:04:05+00:00', size_bytes: 1536 }],
    get_ui_preferences: () => ({ school_name: 'North High', theme: 'default', font_scale: '100', accent_color: '#2563eb', locale: 'en' }),
    get_sync_status: () => syncStatus,
    get_tessivo_config: () => ({ base_url: 'https://labs.school.test', labs: [] }),
    get_push_settings: () => pushView,
    get_push_reminder_status: () => ({ push_configured: true, enabled: false, last_run_at: null, device_count: 2 }),
    list_push_log: () => [],
    get_smtp_settings: () => smtpView,
    list_email_log: () => [],
    get_digest_email_status: () => ({ settings: { enabled: true, interval: 'daily' }, smtp_configured: true, parent_count: 3, last_run_at: null, next_due_at: null }),
    list_lti_tools: () => [],
    get_whatsapp_business_settings: () => ({ configured: true, api_version: 'v21.0', phone_number_id: '555', access_token_set: true, webhook_verify_token_set: true, app_secret_set: false, webhook_url: null }),
    get_whatsapp_compliance_settings: () => ({ auto_unsubscribe: true, unsubscribe_keywords: 'STOP,BAJA' }),
    get_whatsapp_template_settings: () => ({ assignment_name: 'reminder', assignment_language: '', assignment_configured: true, group_invite_name: '', group_invite_language: 'es', group_invite_configured: false }),
  };
}

const userOf = (role: string) => ({ id: `u-${role}`, email: `${role}@school.test`, name: role, role, phone: null, created_at: '2026-01-01T00:00:00+00:00' });

// Signs the given role in through the session store, as the shell does before any page.
async function signedInAs(role: string, handlers: Record<string, Handler>) {
  const calls = installBridge({
    get_session: () => userOf(role),
    get_tenancy_context: () => ({ active_school_id: 's1', active_school_name: 'North', schools: [], is_org_admin: false }),
    ...handlers,
  });
  await auth.init();
  return calls;
}

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  vi.restoreAllMocks();
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

const card = (name: string) => document.querySelector<HTMLElement>(`.${name}-card`)!;
const button = (within: HTMLElement, text: string) =>
  [...within.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
const fieldOf = (within: HTMLElement, label: string) =>
  [...within.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))!.querySelector<HTMLInputElement>('input, textarea, select')!;
function type(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('settings page', () => {
  it('loads each card on its own: a failing card shows its error and saves nothing, the others work', async () => {
    const saved: unknown[] = [];
    const calls = await signedInAs('admin', {
      ...loadHandlers(),
      get_smtp_settings: () => {
        throw 'database is locked';
      },
      save_smtp_settings: (args) => saved.push(args.input),
      save_push_settings: (args) => {
        saved.push(args.input);
        return pushView;
      },
    });
    page = mount(SettingsPage, { target: document.body });
    await eventually(() => expect(fieldOf(card('push'), 'FCM project ID').value).toBe('proj-1'));
    await eventually(() => expect(card('smtp').querySelector('.card-load-failed')).not.toBeNull());
    expect(fieldOf(card('smtp'), 'SMTP host').value).toBe('');
    expect(fieldOf(card('sync'), 'Sync token').value).toBe('abcdef123456');
    expect(document.querySelectorAll('.card-load-failed')).toHaveLength(1);

    // The card that could not read its values cannot write defaults over them.
    const smtpSave = button(card('smtp'), 'Save SMTP settings');
    expect(smtpSave.disabled).toBe(true);
    smtpSave.click();
    button(card('push'), 'Save push settings').click();
    await eventually(() => expect(document.querySelector('.success')?.textContent).toBe('Push settings saved.'));
    expect(calls.some((c) => c.command === 'save_smtp_settings')).toBe(false);
    expect(saved).toEqual([
      { enabled: true, fcm_project_id: 'proj-1', apns_key_id: 'KEY1', apns_team_id: 'TEAM1', apns_bundle_id: 'org.school', apns_use_sandbox: true },
    ]);
  });

  it('says each result beside the buttons pressed, in that card alone, and shows a stored verify token as bullets only', async () => {
    let failTemplates = true;
    const sent: unknown[] = [];
    await signedInAs('admin', {
      ...loadHandlers(),
      save_whatsapp_business_settings: (args) => {
        sent.push(args.input);
        return { configured: true, api_version: 'v21.0', phone_number_id: '555', access_token_set: true, webhook_verify_token_set: true, app_secret_set: false, webhook_url: null };
      },
      save_whatsapp_template_settings: () => {
        if (failTemplates) throw 'database is locked';
      },
      set_digest_email_settings: () => null,
    });
    page = mount(SettingsPage, { target: document.body });
    const verify = () => fieldOf(card('whatsapp-business'), 'Webhook verify token');
    await eventually(() => expect(verify().value).toBe(MASK));
    const business = card('whatsapp-business');
    expect(fieldOf(business, 'Access token').value).toBe('');

    // A result stands at the first lines after the button pressed, as a
    // status or an alert, in the button's own card.
    const linesAfter = (pressed: HTMLButtonElement, role: 'status' | 'alert') =>
      [...document.querySelectorAll<HTMLElement>(`.result-lines[role=${role}]`)].find(
        (lines) => pressed.compareDocumentPosition(lines) & Node.DOCUMENT_POSITION_FOLLOWING,
      )!;
    button(business, 'Save API settings').click();
    await eventually(() => expect(business.querySelector('[role=status] .success')?.textContent).toBe('Settings saved.'));
    expect(sent).toEqual([{ api_version: 'v21.0', phone_number_id: '555' }]);
    expect(verify().value).toBe(MASK);
    expect(linesAfter(button(business, 'Save API settings'), 'status').textContent).toBe('Settings saved.');
    expect(business.contains(linesAfter(button(business, 'Save API settings'), 'status'))).toBe(true);
    expect(document.querySelectorAll('.success')).toHaveLength(1);

    // Another card's failure replaces it, in that card.
    button(business, 'Save group invite template').click();
    const invite = button(business, 'Save group invite template');
    await eventually(() => expect(linesAfter(invite, 'alert').textContent).toBe('Failed to save template settings'));
    expect(linesAfter(button(business, 'Save template settings'), 'alert').textContent).toBe('');
    expect(document.querySelectorAll('.success, .error:not(.card-load-failed)')).toHaveLength(1);
    failTemplates = false;
    button(card('smtp'), 'Save digest schedule').click();
    await eventually(() => expect(linesAfter(button(card('smtp'), 'Send all digests now'), 'status').textContent).toBe('Digest schedule saved.'));
    // The digest's buttons empty only the error line.
    expect(document.querySelectorAll('.success')).toHaveLength(1);
    expect(document.querySelectorAll('.error:not(.card-load-failed)')).toHaveLength(0);
    // A new token typed over the bullets is sent.
    type(verify(), 'fresh-token');
    button(business, 'Save API settings').click();
    await eventually(() => expect(sent).toHaveLength(2));
    expect(sent[1]).toEqual({ api_version: 'v21.0', phone_number_id: '555', webhook_verify_token: 'fresh-token' });
    await eventually(() => expect(verify().value).toBe(MASK));
  });

  it('writes no general setting when they could not all be read', async () => {
    const calls = await signedInAs('admin', {
      ...loadHandlers(),
      get_setting: (args) => {
        if (args.key === 'cloud_backup_url') throw 'disk I/O error';
        return storedSettings[args.key as string] ?? null;
      },
      set_setting: () => null,
    });
    page = mount(SettingsPage, { target: document.body });
    await eventually(() => expect(card('video').querySelector('.card-load-failed')).not.toBeNull());
    const save = button(card('video'), 'Save video settings');
    expect(save.disabled).toBe(true);
    save.click();
    await tick();
    expect(calls.some((c) => c.command === 'set_setting')).toBe(false);
  });

  it('sends a typed SMTP password once and leaves a blank one out, showing only that one is stored', async () => {
    const sent: Record<string, unknown>[] = [];
    await signedInAs('admin', {
      ...loadHandlers(),
      save_smtp_settings: (args) => {
        sent.push(args.input as Record<string, unknown>);
        return smtpView;
      },
    });
    page = mount(SettingsPage, { target: document.body });
    await eventually(() => expect(card('smtp')).not.toBeNull());
    const smtp = card('smtp');
    await eventually(() => expect(fieldOf(smtp, 'SMTP host').value).toBe('smtp.school.test'));
    expect(smtp.querySelector('.secret-set')).not.toBeNull();
    const password = fieldOf(smtp, 'Password');
    expect(password.value).toBe('');

    button(smtp, 'Save SMTP settings').click();
    await eventually(() => expect(sent).toHaveLength(1));
    type(password, '  n3w-secret ');
    button(smtp, 'Save SMTP settings').click();
    await eventually(() => expect(sent).toHaveLength(2));
    await eventually(() => expect(password.value).toBe(''));
    expect(sent[0]).not.toHaveProperty('password');
    expect(sent[1]).toEqual({ host: 'smtp.school.test', port: 2525, username: 'office', from: 'office@school.test', use_tls: false, password: 'n3w-secret' });
  });

  it('refuses a port that is no whole number beside the button and sends nothing', async () => {
    const sent: unknown[] = [];
    await signedInAs('admin', { ...loadHandlers(), save_smtp_settings: (args) => (sent.push(args.input), smtpView) });
    page = mount(SettingsPage, { target: document.body });
    await eventually(() => expect(card('smtp')).not.toBeNull());
    const smtp = card('smtp');
    await eventually(() => expect(fieldOf(smtp, 'Port').value).toBe('2525'));
    type(fieldOf(smtp, 'Port'), '58,7');
    button(smtp, 'Save SMTP settings').click();
    await eventually(() => expect(smtp.querySelector('.error')?.textContent).toBe('Enter a valid port number'));
    expect(sent).toEqual([]);
  });
});

describe('settings page by role', () => {
  it('gives an administrator the backup card: a restore or an import asks first, then every card reads again', async () => {
    const calls = await signedInAs('admin', { ...loadHandlers(), restore_auto_backup: () => null, import_backup: () => null });
    const answers = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);
    page = mount(SettingsPage, { target: document.body });
    const backup = () => card('backup');
    await eventually(() => expect(backup().querySelector('.backup-files')?.textContent).toContain('· 1.5 KB'));
    expect(backup().querySelector('.backup-last')?.textContent).toBe('Last backup: Never');
    expect(fieldOf(backup(), 'Keep newest backups').value).toBe('4');
    expect(fieldOf(backup(), 'Interval').value).toBe('weekly');
    expect(card('video').querySelector('.video-state')?.textContent?.trim()).toBe('Installed: No · Running: No');

    button(backup(), 'Restore').click();
    await tick();
    expect(answers).toHaveBeenCalledWith('Restore this backup? Current data will be replaced.');
    expect(calls.some((c) => c.command === 'restore_auto_backup')).toBe(false);

    const readsBefore = calls.filter((c) => c.command === 'get_setting').length;
    button(backup(), 'Restore').click();
    await eventually(() => expect(document.querySelector('.success')?.textContent).toBe('Backup restored.'));
    expect(calls.find((c) => c.command === 'restore_auto_backup')?.args).toEqual({ filename: 'halvorn-backup-2026-01-02T03-04-05+00-00.json' });
    await eventually(() => expect(calls.filter((c) => c.command === 'get_setting').length).toBe(readsBefore * 2));
    expect(calls.filter((c) => c.command === 'get_session').length).toBe(2);

    // The import is a button, as every other control (the keyboard reaches it), that opens the hidden chooser.
    const opened = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {});
    const importButton = button(backup(), 'Import backup');
    expect(importButton.tagName).toBe('BUTTON');
    importButton.click();
    expect(opened.mock.contexts).toEqual([backup().querySelector('input[type=file]')]);

    // An import of a file that is no JSON sends nothing and says so; a JSON file is sent as its value.
    const choose = (text: string) => {
      const chooser = backup().querySelector<HTMLInputElement>('input[type=file]')!;
      Object.defineProperty(chooser, 'files', { configurable: true, value: [{ name: 'x.json', text: async () => text }] });
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    };
    choose('not json');
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Import failed'));
    expect(calls.some((c) => c.command === 'import_backup')).toBe(false);
    expect(answers).toHaveBeenLastCalledWith('Import this backup? Current data will be replaced.');
    choose('{"version":1,"users":[]}');
    await eventually(() => expect(document.querySelector('.success')?.textContent).toBe('Backup restored.'));
    expect(calls.find((c) => c.command === 'import_backup')?.args).toEqual({ payload: { version: 1, users: [] } });
  });

  it('lets an administrator change the opt-out rules, sending the keywords trimmed', async () => {
    const sent: unknown[] = [];
    await signedInAs('admin', {
      ...loadHandlers(),
      save_whatsapp_compliance_settings: (args) => {
        sent.push(args.input);
        return { auto_unsubscribe: false, unsubscribe_keywords: 'STOP, BAJA' };
      },
    });
    page = mount(SettingsPage, { target: document.body });
    const business = () => card('whatsapp-business');
    const keywords = () => fieldOf(business(), 'Unsubscribe keywords');
    await eventually(() => expect(keywords().value).toBe('STOP,BAJA'));
    const auto = fieldOf(business(), 'Auto-unsubscribe on keyword replies');
    expect(auto.checked).toBe(true);
    auto.click();
    type(keywords(), '  STOP, BAJA  ');
    button(business(), 'Save compliance settings').click();
    await eventually(() => expect(document.querySelector('.success')?.textContent).toBe('Compliance settings saved.'));
    expect(sent).toEqual([{ auto_unsubscribe: false, unsubscribe_keywords: 'STOP, BAJA' }]);
  });

  it('shows a teacher only what the table lets a teacher save, names the rest, and calls nothing it would refuse', async () => {
    // The core answers a teacher the sync status without its token.
    const calls = await signedInAs('teacher', { ...loadHandlers(), get_sync_status: () => ({ ...syncStatus, sync_token: null }) });
    page = mount(SettingsPage, { target: document.body });
    await eventually(() => expect(button(card('appearance'), 'Save appearance').disabled).toBe(false));
    await eventually(() => expect(card('sync').querySelector('.sync-server')?.textContent).toContain('Stopped'));
    await eventually(() => expect(fieldOf(card('sync'), 'TESSIVO base URL').value).toBe('https://labs.school.test'));

    for (const name of ['backup', 'whatsapp', 'whatsapp-business', 'push', 'smtp', 'schools']) expect(card(name), name).toBeNull();
    expect(card('video').querySelector('.video-state')?.textContent?.trim()).toBe('Installed: No · Running: No');
    expect(button(card('video'), 'Save video settings')).toBeUndefined();
    for (const hidden of ['Sync token', 'Public base URL', 'Peer URL'])
      expect([...card('sync').querySelectorAll('label')].some((l) => l.textContent?.includes(hidden)), hidden).toBe(false);
    expect(button(card('sync'), 'Start sync server')).toBeUndefined();
    expect(card('oneroster')).not.toBeNull();
    expect(document.querySelector('.changed-elsewhere')?.textContent).toBe(
      'Not shown here, as only administrators can change them: plugNmeet (full classroom), Sync token, Public domain (HTTPS), ' +
        'Backup & restore, Cloud backup push, WhatsApp sharing, WhatsApp Business API, Assignment reminder template, ' +
        'Regional compliance, Mobile push (FCM / APNs), Assignment reminders, SMTP email, Scheduled parent digest.',
    );
    expect(new Set(calls.map((c) => c.command))).toEqual(
      new Set(['get_session', 'get_tenancy_context', 'list_setting_keys', 'get_video_status', 'get_ui_preferences', 'get_sync_status', 'get_tessivo_config', 'list_lti_tools']),
    );
  });

  it('shows no setting to save when the table cannot be read, and says so', async () => {
    const calls = await signedInAs('admin', {
      ...loadHandlers(),
      list_setting_keys: () => {
        throw 'database is locked';
      },
    });
    page = mount(SettingsPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.access-failed')).not.toBeNull());
    for (const name of ['appearance', 'backup', 'smtp', 'push']) expect(card(name), name).toBeNull();
    expect(calls.some((c) => c.command === 'get_setting')).toBe(false);
  });
});

describe('settings records', () => {
  it('show backup sizes in B, KB and MB, name exports by their date and send an emptied keep field as null', () => {
    const sizes: [number, string][] = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [5 * 1048576 + 104858, '5.1 MB']];
    for (const [bytes, shown] of sizes) expect(backupSize(bytes)).toBe(shown);
    expect(backupFileName('2024-05-01T10:20:30+00:00')).toBe('halvorn-backup-2024-05-01.json');
    expect(autoBackupInput({ enabled: true, interval: 'off', max_keep: ' ' })).toEqual({ enabled: true, interval: 'off', max_keep: null });
    expect(autoBackupInput({ enabled: false, interval: 'daily', max_keep: '40' })).toEqual({ enabled: false, interval: 'daily', max_keep: 40 });
    for (const typed of ['7,5', 'seven', '1e1']) expect(autoBackupInput({ enabled: true, interval: 'daily', max_keep: typed }), typed).toBeNull();
  });

  it('leave blank secrets out and trim the typed ones', () => {
    const push = pushSaveInput({
      enabled: false, fcm_project_id: ' p ', fcm_service_account_json: '   ', apns_key_id: 'k', apns_team_id: 't',
      apns_bundle_id: 'b', apns_private_key: '\n-----BEGIN PRIVATE KEY-----\n', apns_use_sandbox: false,
    });
    expect(push).toEqual({ enabled: false, fcm_project_id: 'p', apns_key_id: 'k', apns_team_id: 't', apns_bundle_id: 'b', apns_private_key: '-----BEGIN PRIVATE KEY-----', apns_use_sandbox: false });
    expect(smtpSaveInput({ host: 'h', port: '', username: '', from: '', password: '', use_tls: true })).toEqual({ host: 'h', port: null, username: '', from: '', use_tls: true });
    expect(smtpSaveInput({ host: 'h', port: '2,525', username: '', from: '', password: '', use_tls: true })?.port).toBe(2525);
    expect(smtpSaveInput({ host: 'h', port: '58.7', username: '', from: '', password: '', use_tls: true })).toBeNull();
  });

  it('keep stored Cloud API tokens for blank fields and save both templates with "en" for a blank language', () => {
    expect(businessSaveInput({ api_version: 'v21.0', phone_number_id: '1', access_token: ' ', webhook_verify_token: '', app_secret: '  ' })).toEqual({ api_version: 'v21.0', phone_number_id: '1' });
    expect(businessSaveInput({ api_version: '', phone_number_id: '1', access_token: ' EAAG1 ', webhook_verify_token: 'v', app_secret: ' s ' })).toEqual({ api_version: '', phone_number_id: '1', access_token: 'EAAG1', webhook_verify_token: 'v', app_secret: 's' });
    expect(templateSaveInput({ assignment_name: ' r ', assignment_language: ' ', group_invite_name: ' ', group_invite_language: '' })).toEqual({ assignment_name: 'r', assignment_language: 'en', group_invite_language: 'en' });
    // The verify token's field shows bullets while one is stored: those are never sent.
    const fields = { api_version: 'v21.0', phone_number_id: '1', access_token: '', app_secret: '' };
    const cases: Array<[string, string | undefined]> = [[MASK, undefined], [`${MASK}x`, undefined], ['\u2022', undefined], [' new-token ', 'new-token'], ['  ', undefined]];
    for (const [typed, sent] of cases) expect(businessSaveInput({ ...fields, webhook_verify_token: typed }).webhook_verify_token, typed).toBe(sent);
  });

  it('write the six general settings in order, the country code trimmed or "1"', () => {
    expect(generalWrites({ ...GENERAL_DEFAULTS, plugnmeet_room: ' r ', whatsapp_country_code: '  ' })).toEqual([
      ['external_video_url', ''], ['plugnmeet_base_url', ''], ['plugnmeet_room', ' r '],
      ['cloud_backup_url', ''], ['cloud_backup_token', ''], ['whatsapp_country_code', '1'],
    ]);
    expect(generalWrites({ ...GENERAL_DEFAULTS, whatsapp_country_code: ' 52 ' })[5]).toEqual(['whatsapp_country_code', '52']);
    expect(generalWrites(GENERAL_DEFAULTS, ['whatsapp_country_code', 'plugnmeet_room']).map(([key]) => key)).toEqual(['plugnmeet_room', 'whatsapp_country_code']);
  });
});
