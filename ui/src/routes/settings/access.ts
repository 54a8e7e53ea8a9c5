// Who may change what on the settings page, from the core's one table of
// settings keys (`list_setting_keys`): each block of the page saves a set of
// keys and is shown only to a role that may save them all, so that the page
// offers nothing that the core would refuse.
import type { SettingKeyRule } from '../../lib/types';

export class SettingAccess {
  constructor(
    private readonly rules: readonly SettingKeyRule[],
    private readonly role: string | undefined,
  ) {}

  /** The row of a key: its own, else the longest family it begins with. */
  rule(key: string): SettingKeyRule | undefined {
    let best: SettingKeyRule | undefined;
    for (const rule of this.rules) {
      if (!rule.family && rule.key === key) return rule;
      if (rule.family && key.startsWith(rule.key) && (!best || rule.key.length > best.key.length)) best = rule;
    }
    return best;
  }

  /** The roles that may write every one of `keys`. */
  writers(keys: readonly string[]): string[] {
    const rows = keys.map((key) => this.rule(key));
    if (rows.some((row) => !row)) return [];
    const [first, ...rest] = rows as SettingKeyRule[];
    return first.write.filter((role) => rest.every((row) => row.write.includes(role)));
  }

  maySave(keys: readonly string[]): boolean {
    return this.role !== undefined && this.writers(keys).includes(this.role);
  }
}

/** Before the table has arrived, or when it could not be read: nothing may be saved. */
export const NO_ACCESS = new SettingAccess([], undefined);

/** A part of the page and the keys its saves write. */
export interface SettingsBlock {
  /** Its heading, as the page shows it. */
  title: string;
  keys: readonly string[];
}

export const VIDEO_SERVER_KEYS = ['external_video_url', 'plugnmeet_base_url', 'plugnmeet_room'] as const;
export const CLOUD_BACKUP_KEYS = ['cloud_backup_url', 'cloud_backup_token'] as const;
export const COUNTRY_CODE_KEYS = ['whatsapp_country_code'] as const;

/**
 * The page's blocks by the keys they save, their headings given by `title`
 * (a translation key, or a fixed English heading). The sync token stands for
 * the sync server and the peer push and pull, and the automatic backups for
 * the export, import and restores: each of these moves the whole database.
 */
export const SETTINGS_BLOCKS = {
  appearance: { title: 'appearance.title', keys: ['school_name', 'theme', 'font_scale', 'accent_color', 'locale'] },
  videoServers: { title: 'settings.video.plugnmeetTitle', keys: VIDEO_SERVER_KEYS },
  syncPeers: { title: 'settings.sync.token', keys: ['sync_token'] },
  publicUrls: { title: 'settings.sync.publicTitle', keys: ['public_base_url', 'public_hub_path'] },
  aiLab: { title: 'TESSIVO Academy', keys: ['tessivo_base_url'] },
  backup: { title: 'settings.backup.title', keys: ['auto_backup_enabled', 'auto_backup_interval', 'auto_backup_max_keep'] },
  cloudBackup: { title: 'settings.backup.cloudTitle', keys: CLOUD_BACKUP_KEYS },
  whatsappSharing: { title: 'settings.whatsapp.title', keys: COUNTRY_CODE_KEYS },
  whatsappBusiness: {
    title: 'settings.whatsappBusiness.title',
    keys: ['whatsapp_api_version', 'whatsapp_phone_number_id', 'whatsapp_access_token', 'whatsapp_webhook_verify_token', 'whatsapp_app_secret'],
  },
  whatsappTemplates: {
    title: 'settings.whatsappBusiness.templateTitle',
    keys: ['whatsapp_template_assignment_name', 'whatsapp_template_assignment_language', 'whatsapp_group_invite_template_name', 'whatsapp_group_invite_template_language'],
  },
  whatsappCompliance: { title: 'settings.whatsappBusiness.complianceTitle', keys: ['whatsapp_auto_unsubscribe', 'whatsapp_unsubscribe_keywords'] },
  push: {
    title: 'settings.push.title',
    keys: ['push_enabled', 'fcm_project_id', 'fcm_service_account_json', 'apns_key_id', 'apns_team_id', 'apns_bundle_id', 'apns_private_key', 'apns_use_sandbox'],
  },
  pushReminders: { title: 'settings.push.remindersTitle', keys: ['push_reminders_enabled'] },
  smtp: { title: 'settings.smtp.title', keys: ['smtp_host', 'smtp_port', 'smtp_username', 'smtp_password', 'smtp_from', 'smtp_use_tls'] },
  digest: { title: 'settings.smtp.digestTitle', keys: ['digest_email_enabled', 'digest_email_interval'] },
} satisfies Record<string, SettingsBlock>;

export type BlockName = keyof typeof SETTINGS_BLOCKS;

/** The blocks a role may not save, grouped by the roles that may (in the order first met). */
export function blocksChangedByOthers(access: SettingAccess): { writers: string[]; blocks: SettingsBlock[] }[] {
  const groups = new Map<string, { writers: string[]; blocks: SettingsBlock[] }>();
  for (const block of Object.values(SETTINGS_BLOCKS) as SettingsBlock[]) {
    if (access.maySave(block.keys)) continue;
    const writers = access.writers(block.keys);
    const name = writers.join(',');
    if (!groups.has(name)) groups.set(name, { writers, blocks: [] });
    groups.get(name)!.blocks.push(block);
  }
  return [...groups.values()];
}
